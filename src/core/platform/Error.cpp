#include "core/platform/Error.h"

#include <cstring>

namespace vintrel {

// The text lives in the object, so the returned pointer stays valid until the next what() call on
// the same object or its destruction.
const char* Error::what() const noexcept {
    try {
        whatCache_ = localizedDescription();
        return whatCache_.c_str();
    } catch (...) {
        return "vintrel::Error";
    }
}

SystemError::SystemError(std::string domain, int code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

SystemError SystemError::fromErrno(int code, const std::string& context) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // For example, context "Could not start /x" with ENOENT gives "Could not start /x: No such
    // file or directory".
    return SystemError("errno", code, context.empty() ? std::string(text) : context + ": " + text);
}

std::string describeFailure(const std::exception_ptr& failure, const std::string& unknownFailure) {
    try {
        // Rethrowing lets the catch clauses test the type. Error comes first, since it is also a
        // std::exception.
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return unknownFailure;
    }
}

}  // namespace vintrel
