/*
 * Makes and normalises textual UUIDs. Both functions use isHyphenPosition, which gives the indices
 * of the four hyphens in the 36-character form.
 */
#include "core/platform/Uuid.h"

#include "core/platform/AsciiText.h"
#include "core/platform/SecureRandom.h"

namespace vintrel::uuid {

namespace {

constexpr bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

std::string generateLowercase() {
    auto bytes = secureRandomBytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Tested before each byte's two digits: after four bytes the text is 8 characters long, so
        // a hyphen comes first, which yields the groups 8-4-4-4-12.
        if (isHyphenPosition(text.size())) text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::optional<std::string> lowercased(std::string_view text) {
    // The version and variant digits are not checked; any hexadecimal digits in those places are
    // accepted.
    if (text.size() != 36) return std::nullopt;
    std::string result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        char& c = result[i];
        if (isHyphenPosition(i)) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!ascii::isLowercaseHexDigit(c)) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace vintrel::uuid
