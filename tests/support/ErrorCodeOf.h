#pragma once

#include <functional>
#include <optional>

namespace vintrel::test {

// The code of the ErrorType that action throws; nothing when it returns normally. Other
// exceptions pass through and fail the test.
template <typename ErrorType>
std::optional<typename ErrorType::Code> errorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorType& error) {
        return error.code();
    }
    return std::nullopt;
}

}  // namespace vintrel::test
