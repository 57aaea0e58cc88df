#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel::json_members {

// The member key of object when it is a string; nothing when missing or of another type.
std::optional<std::string> string(const nlohmann::json& object, const char* key);

// The member key of object when it is an integer that fits a signed 64-bit value; nothing otherwise.
std::optional<std::int64_t> int64(const nlohmann::json& object, const char* key);

}  // namespace vintrel::json_members
