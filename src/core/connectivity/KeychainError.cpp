/*
 * Writes a KeychainError's text for the operator, one sentence per code.
 */
#include "core/connectivity/KeychainError.h"

#include <string>

#include "core/platform/SecretStore.h"

namespace vintrel {

std::string KeychainError::localizedDescription() const {
    switch (code_) {
        case Code::status: {
            // A status error uses the platform's sentence when secretFailureSentence has one, else
            // a generic one; both end with the number, e.g. "(status 5)."
            const std::string status = "(status " + std::to_string(status_) + ").";
            if (const auto sentence = secretFailureSentence(status_)) return *sentence + " " + status;
            return "Keyring operation failed " + status;
        }
        case Code::invalidToken:
            return "The provider token is not a Vintrel device token.";
        case Code::notText:
            return "The stored provider token is not readable text.";
    }
    return {};
}

}  // namespace vintrel
