#include "core/connectivity/KeychainError.h"

#include <string>

namespace vintrel {

std::string KeychainError::localizedDescription() const {
    switch (kind_) {
        case Kind::status: return "Keyring operation failed (status " + std::to_string(status_) + ").";
        case Kind::invalidToken: return "The provider token is not a Vintrel device token.";
    }
    return {};
}

}  // namespace vintrel
