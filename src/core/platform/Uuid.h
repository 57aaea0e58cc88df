#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel::uuid {

// A fresh random (version 4) UUID in lowercase text form, 8-4-4-4-12 hexadecimal digits.
// Throws SystemError when the secure random generator fails.
std::string generateLowercase();

// The lowercase form of text when it is a UUID in text form (36 characters, hexadecimal digits of
// either case in groups of 8-4-4-4-12 joined by hyphens); nothing otherwise.
std::optional<std::string> lowercased(std::string_view text);

}  // namespace vintrel::uuid
