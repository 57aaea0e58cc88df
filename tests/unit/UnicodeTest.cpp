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
    EXPECT_TRUE(unicode::isNfc("caf\u00e9/\u00df"));
    EXPECT_FALSE(unicode::isNfc("cafe\u0301"));
    EXPECT_FALSE(unicode::isNfc("\u212a"));  // the Kelvin sign composes to K
}

// Names a case-insensitive, normalising file system merges share one key; others do not.
TEST(UnicodeTest, CaselessKeysFoldCaseFullyAcrossCanonicalForms) {
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    const Pair pairs[] = {
        {"Info", "info", true},
        {"stra\u00dfe", "STRASSE", true},        // sharp s folds to ss, which lower-casing misses
        {"\u03c3\u03c2", "\u03a3\u03a3", true},  // final sigma folds to sigma
        {"\ufb01le", "FILE", true},              // the fi ligature folds to f and i
        {"\u212a", "k", true},                   // the Kelvin sign
        {"\u00e9", "E\u0301", true},             // composed and decomposed, either case
        {"\u0390", "\u03b9\u0308\u0301", true},  // a fold that yields a decomposed sequence
        {"a/b", "A/B", true},
        {"ss", "s", false},
        {"\u00e9", "e", false},
        {"a/b", "ab", false},
        {"\u0131", "i", false},  // dotless i stays itself in the default folding
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(unicode::caselessKey(pair.a) == unicode::caselessKey(pair.b), pair.same) << pair.a << " " << pair.b;
    }
    EXPECT_EQ(unicode::caselessKey("A.app/Contents"), "a.app/contents");
}

}  // namespace
}  // namespace vintrel
