/*
 * Maps each decoding error code to one of two fixed messages, missing data or wrong format.
 */
#include "core/platform/DecodingError.h"

namespace vintrel {

std::string DecodingError::localizedDescription() const {
    switch (code_) {
        case Code::keyNotFound:
        case Code::valueNotFound: return "The data couldn\u2019t be read because it is missing.";
        case Code::dataCorrupted:
        case Code::typeMismatch: return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

}  // namespace vintrel
