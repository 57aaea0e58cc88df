#pragma once

#include <string>
#include <string_view>

// Case and digit rules for protocol text (URL schemes, HTTP methods, header names, hexadecimal
// digits), which is ASCII by definition: no locale and no Unicode tables take part, and other bytes
// pass through unchanged.
namespace vintrel::ascii {

// The text with A-Z turned into a-z.
std::string lowercased(std::string_view text);

// The text with a-z turned into A-Z.
std::string uppercased(std::string_view text);

// True when both texts are equal once A-Z and a-z are taken as the same letters.
bool equalIgnoringCase(std::string_view left, std::string_view right);

// The value (0 to 15) of a hexadecimal digit, 0-9, a-f or A-F; -1 for any other byte.
int hexDigitValue(char c);

// True for 0-9, a-f and A-F.
bool isHexDigit(char c);

// True for 0-9 and a-f, the digits of lower-case hexadecimal text.
bool isLowercaseHexDigit(char c);

}  // namespace vintrel::ascii
