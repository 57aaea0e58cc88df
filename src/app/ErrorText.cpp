#include "app/ErrorText.h"

#include "core/platform/Error.h"

namespace vintrel {

std::string errorText(const std::exception& error) {
    if (const auto* hostError = dynamic_cast<const Error*>(&error)) {
        return hostError->localizedDescription();
    }
    return error.what();
}

}  // namespace vintrel
