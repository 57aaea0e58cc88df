#pragma once

#include <string>
#include <string_view>

namespace vintrel {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with every ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view text);

}  // namespace vintrel
