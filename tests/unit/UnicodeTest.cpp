#include "core/platform/Unicode.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(UnicodeTest, ValidatesUtf8) {
    EXPECT_TRUE(unicode::isValidUtf8(""));
    EXPECT_TRUE(unicode::isValidUtf8("abc \u00e9 \u03b1 \U0001F600"));
    for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"}) {
        EXPECT_FALSE(unicode::isValidUtf8(bad)) << bad;
    }
}

TEST(UnicodeTest, SplitsUserPerceivedCharacters) {
    using Clusters = std::vector<std::string_view>;
    EXPECT_EQ(unicode::graphemeClusters(""), Clusters{});
    EXPECT_EQ(unicode::graphemeClusters("ab"), (Clusters{"a", "b"}));
    EXPECT_EQ(unicode::graphemeClusters("e\u0301x"), (Clusters{"e\u0301", "x"}));
    // A zero-width joiner belongs to the character before it.
    EXPECT_EQ(unicode::graphemeClusters("a\u200d"), (Clusters{"a\u200d"}));
    EXPECT_EQ(unicode::graphemeClusters("\r\n1"), (Clusters{"\r\n", "1"}));
    EXPECT_EQ(unicode::graphemeClusters("\U0001F1E9\U0001F1EA!"), (Clusters{"\U0001F1E9\U0001F1EA", "!"}));
}

TEST(UnicodeTest, ClassifiesScalars) {
    struct Case {
        char32_t scalar;
        bool alphabetic, numeric, controlOrFormat, space;
    };
    for (const auto& c : std::initializer_list<Case>{
             {U'a', true, false, false, false},
             {U'\u03b1', true, false, false, false},   // Greek alpha
             {U'7', false, true, false, false},
             {U'\u0663', false, true, false, false},   // Arabic-Indic three
             {U'\u00bd', false, true, false, false},   // one half
             {U'-', false, false, false, false},
             {U'_', false, false, false, false},
             {U'\u200d', false, false, true, false},   // zero-width joiner (Cf)
             {U'\u0007', false, false, true, false},   // bell (Cc)
             {U'\t', false, false, true, true},
             {U'\n', false, false, true, true},
             {U' ', false, false, false, true},
             {U'\u00a0', false, false, false, true},   // no-break space
             {U'\u2028', false, false, false, true},   // line separator
             {U'\u0085', false, false, true, true},
         }) {
        EXPECT_EQ(unicode::isAlphabetic(c.scalar), c.alphabetic) << std::hex << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(unicode::hasNumericType(c.scalar), c.numeric) << std::hex << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(unicode::isControlOrFormat(c.scalar), c.controlOrFormat) << std::hex << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(unicode::isWhitespaceOrNewline(c.scalar), c.space) << std::hex << static_cast<std::uint32_t>(c.scalar);
    }
    EXPECT_EQ(unicode::firstScalar("\u03b1b"), U'\u03b1');
    EXPECT_EQ(unicode::firstScalar(""), std::nullopt);
    EXPECT_EQ(unicode::scalars("a\u00e9"), (std::vector<char32_t>{U'a', U'\u00e9'}));
}

TEST(UnicodeTest, NormalisesToNfcAndComparesCanonically) {
    EXPECT_EQ(unicode::nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(unicode::nfc("abc"), "abc");
    EXPECT_EQ(unicode::compareCanonically("e\u0301", "\u00e9"), 0);
    EXPECT_LT(unicode::compareCanonically("B", "a"), 0);
    EXPECT_GT(unicode::compareCanonically("\u00e9", "z"), 0);
    EXPECT_LT(unicode::compareCanonically("\uffff", "\U00010000"), 0);  // scalar order, not UTF-16 order
    EXPECT_LT(unicode::compareCanonically("ab", "abc"), 0);
}

}  // namespace
}  // namespace vintrel
