/*
 * Case folding, case-blind comparison and hexadecimal digit tests that act on single bytes. Only
 * the ASCII letters A-Z and a-z are ever changed or matched across case; every other byte,
 * including bytes above 127, passes through as it is.
 */
#include "core/platform/AsciiText.h"

#include <algorithm>

namespace vintrel::ascii {

namespace {

// Shifts by the fixed distance between 'A' and 'a', so 'Q' becomes 'q'; a byte outside the range
// comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

std::string uppercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upper);
    return result;
}

// The four-iterator std::equal also compares lengths, so "ab" and "AB " are unequal.
bool equalIgnoringCase(std::string_view left, std::string_view right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexDigit(char c) {
    return hexDigitValue(c) >= 0;
}

bool isLowercaseHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace vintrel::ascii
