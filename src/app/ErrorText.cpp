/*
 * Turns a caught exception into text for the operator: a host Error gives its localized
 * description, and any other std::exception gives what(). A carried exception is rethrown to
 * classify it.
 */
#include "app/ErrorText.h"

#include "core/platform/Error.h"

namespace vintrel {

std::string errorText(const std::exception& error) {
    if (const auto* hostError = dynamic_cast<const Error*>(&error)) {
        return hostError->localizedDescription();
    }
    return error.what();
}

std::string errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorText(caught);
    } catch (...) {
        return "An unknown error occurred.";
    }
}

}  // namespace vintrel
