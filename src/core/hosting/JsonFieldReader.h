#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// Strict readers for stored JSON values: each returns the value when it has exactly the expected
// kind and throws nlohmann::json::type_error otherwise, so a wrong type fails the whole decode.
struct JsonFieldReader {
    // A whole number that fits a signed 64-bit integer (an integral floating value such as 4.0 counts).
    static std::int64_t int64(const nlohmann::json& value, const char* key);
    // Any JSON number.
    static double number(const nlohmann::json& value, const char* key);
    static bool boolean(const nlohmann::json& value, const char* key);
    static std::string string(const nlohmann::json& value, const char* key);
    // An array whose every element is a string.
    static std::vector<std::string> stringList(const nlohmann::json& value, const char* key);
};

}  // namespace vintrel
