/*
 * Checks that decodeUtf8Lossy passes well-formed text through unchanged, embedded zero bytes
 * included, and swaps each ill-formed byte for its own replacement sequence, and that
 * trimWhitespaceAndNewlines strips blanks and line breaks only at the two ends.
 */
#include "core/platform/Utf8.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(Utf8Test, LossyDecodingReplacesEachIllFormedByte) {
    // Each pair is an input and its expected output; the string(pointer, 3) forms keep the zero
    // byte that a plain literal would stop at.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xF0\x9F\x94\x91", "\xC3\xA9\xF0\x9F\x94\x91"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated
    };
    // Streaming text prints the failing input beside the mismatch.
    for (const auto& [text, repaired] : cases) EXPECT_EQ(decodeUtf8Lossy(text), repaired) << text;
}

TEST(Utf8Test, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    // Trimming covers spacing beyond ASCII and keeps inner spaces and breaks; all-blank or empty
    // input gives an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"  vt_pair_x \n\t", "vt_pair_x"},
        {"\r\nvt_pair_x\r\n", "vt_pair_x"},
        {"\xC2\xA0vt pair\xE2\x80\xA8", "vt pair"},  // no-break space, line separator
        {" \n ", ""},
        {"", ""},
        {"a \n b", "a \n b"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimWhitespaceAndNewlines(text), trimmed) << text;
}

}  // namespace
}  // namespace vintrel
