/*
 * Implements strict typed reads from nlohmann::json values. Every mismatch goes through one helper
 * that throws type_error 302 naming the key, the expected kind and the actual type name.
 */
#include "core/hosting/JsonFieldReader.h"

#include <cmath>
#include <limits>

namespace vintrel {

namespace {

[[noreturn]] void typeMismatch(const char* key, const char* expected, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(
        302, std::string("value of \"") + key + "\" must be " + expected + ", is " + value.type_name(), nullptr);
}

}  // namespace

std::int64_t JsonFieldReader::int64(const nlohmann::json& value, const char* key) {
    // nlohmann reports unsigned values as integers too, so they are excluded here and
    // range-checked below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Values above INT64_MAX, up to 2^64 - 1, fall through to the mismatch.
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_float()) {
        // A decimal only counts when it names a whole number inside the 64-bit range.
        const double number = value.get<double>();
        constexpr double kTwoTo63 = 9223372036854775808.0;
        // 4.0 gives 4; 4.5, NaN, infinities and 2^63 are refused, while -2^63 converts exactly.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63) {
            return static_cast<std::int64_t>(number);
        }
    }
    typeMismatch(key, "a 64-bit integer", value);
}

double JsonFieldReader::number(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) {
        typeMismatch(key, "a number", value);
    }
    // Integers are converted to double, so values beyond 2^53 can lose precision.
    return value.get<double>();
}

bool JsonFieldReader::boolean(const nlohmann::json& value, const char* key) {
    // There is no coercion: 0, 1 and "true" are all type errors.
    if (!value.is_boolean()) {
        typeMismatch(key, "a boolean", value);
    }
    return value.get<bool>();
}

std::string JsonFieldReader::string(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) {
        typeMismatch(key, "a string", value);
    }
    return value.get<std::string>();
}

std::vector<std::string> JsonFieldReader::stringList(const nlohmann::json& value, const char* key) {
    if (!value.is_array()) {
        typeMismatch(key, "an array of strings", value);
    }
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        // An element of the wrong type throws with the list's key; an empty array gives an empty
        // vector.
        result.push_back(string(element, key));
    }
    return result;
}

}  // namespace vintrel
