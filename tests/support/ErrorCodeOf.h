#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace vintrel::test {

// The ErrorType that action throws; nothing when it returns normally. Other exceptions pass
// through and fail the test.
template <typename ErrorType>
std::optional<ErrorType> errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorType& error) {
        return error;
    }
    return std::nullopt;
}

// The code of the ErrorType that action throws (its Code, or errno for a SystemError); nothing
// when it returns normally. Other exceptions pass through and fail the test.
template <typename ErrorType>
std::optional<std::remove_cvref_t<decltype(std::declval<const ErrorType&>().code())>> errorCodeOf(
    const std::function<void()>& action) {
    if (const auto error = errorOf<ErrorType>(action)) return error->code();
    return std::nullopt;
}

// The message of whatever standard exception action throws; nothing when it returns normally.
inline std::optional<std::string> messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace vintrel::test
