#pragma once

#include <functional>
#include <optional>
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

}  // namespace vintrel::test
