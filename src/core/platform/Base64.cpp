/*
 * Converts bytes to and from standard base64 with '=' padding. decode accepts only the canonical
 * text encode would produce and returns nothing for anything else, rather than skipping stray
 * characters.
 */
#include "core/platform/Base64.h"

#include <array>

namespace vintrel::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(const Bytes& bytes) {
    std::string out;
    // Every started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4
    // = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Runs only while a whole three-byte group remains; one or two leftover bytes are handled
    // below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte gives two characters: 0x4d becomes 0x4d0000, whose top six bits are 19 ('T')
        // and next six 16 ('Q'), so "TQ==".
        const unsigned v = unsigned{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    // Padded base64 always comes in groups of four; empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + static_cast<std::size_t>(j)];
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and only at the end.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++padding;
                v[static_cast<std::size_t>(j)] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;
            v[static_cast<std::size_t>(j)] = valueOf(c);
            if (v[static_cast<std::size_t>(j)] < 0) return std::nullopt;
        }
        // Padding places count as zero: "TQ==" gives 0x4d0000 and yields the one byte 0x4d, while
        // "TR==" sets bit 12 (R is 17) and is refused by the check below.
        const unsigned triple = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                                (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        // Canonical form only: the bits that padding leaves over must be zero.
        if ((padding == 1 && (triple & 0xff) != 0) || (padding == 2 && (triple & 0xffff) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(triple >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(triple >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple));
    }
    return out;
}

}  // namespace vintrel::base64
