#include "core/platform/DecodingError.h"

namespace vintrel {

std::string DecodingError::localizedDescription() const {
    switch (kind_) {
        case Kind::keyNotFound:
        case Kind::valueNotFound: return "The data couldn\u2019t be read because it is missing.";
        case Kind::dataCorrupted:
        case Kind::typeMismatch: return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    }
    return {};
}

}  // namespace vintrel
