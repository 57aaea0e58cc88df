/*
 * Repairs and trims UTF-8 text. decodeUtf8Lossy walks the bytes with sequenceLength and puts
 * U+FFFD in place of each byte that starts no well-formed sequence. trimWhitespaceAndNewlines
 * repairs invalid input the same way, then cuts whole grapheme clusters of white space from both
 * ends.
 */
#include "core/platform/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/platform/Unicode.h"

namespace vintrel {
namespace {

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is ill-formed.
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms fall below the minimum: C0 80 decodes to 0, which is under 0x80. ED A0 80
    // decodes to the surrogate 0xD800 and is refused too.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Only one byte is replaced per step, so a truncated E2 82 at the end becomes two
            // U+FFFD.
            ++i;
        } else {
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const std::string valid = unicode::isValidUtf8(text) ? std::string(text) : decodeUtf8Lossy(text);
    // Whole clusters are tested, so a space carrying a combining mark is not white space and is
    // kept, while CR LF forms one cluster of white space and is trimmed.
    const auto clusters = unicode::graphemeClusters(valid);
    const auto isSpace = [](std::string_view cluster) {
        const auto scalars = unicode::scalars(cluster);
        return std::all_of(scalars.begin(), scalars.end(), unicode::isWhitespaceOrNewline);
    };
    const auto first = std::find_if_not(clusters.begin(), clusters.end(), isSpace);
    if (first == clusters.end()) return {};
    // This always finds a cluster, because the forward search already found one that is not white
    // space.
    const auto last = std::find_if_not(clusters.rbegin(), clusters.rend(), isSpace);
    const char* begin = first->data();
    const char* end = last->data() + last->size();
    return std::string(begin, end);
}

}  // namespace vintrel
