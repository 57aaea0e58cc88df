#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vintrel {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with every ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view text);

// text without white space and line breaks (ASCII and Unicode, e.g. U+00A0, U+2028) at either end.
std::string trimWhitespaceAndNewlines(std::string_view text);

// The number of code points in well-formed UTF-8 text.
std::size_t codePointCount(std::string_view text);

}  // namespace vintrel
