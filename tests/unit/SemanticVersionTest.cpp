/*
 * Checks SemanticVersion against the Semantic Versioning rules: parsing of major, minor and patch
 * with optional prerelease and build parts, validation of identifier lists, precedence between
 * versions, and the decimalInt64 helper. Tests build versions through the version helper, which
 * records a failed expectation and falls back to a default value, so a bad fixture shows up as a
 * failure rather than a crash. Ordering is checked both over a full chain of versions and over
 * single edge pairs, and equality ignores build metadata.
 */
#include "core/update/SemanticVersion.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

using Identifier = SemanticVersion::Identifier;

SemanticVersion version(const char* text) {
    auto parsed = SemanticVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    // The default value lets the calling test keep running after the failed expectation.
    return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersionTest, ParsesValidTexts) {
    struct Case {
        const char* text;
        std::int64_t major, minor, patch;
        std::vector<Identifier> prerelease;
    };
    // Prerelease numbers above INT64_MAX, such as 9223372036854775808, become text rather than
    // failing. Non-ASCII letters, other-script digits and joiners are also text, and build
    // metadata never appears in prerelease.
    for (const auto& c : std::initializer_list<Case>{
             {"1.0.0", 1, 0, 0, {}},
             {"0.0.0", 0, 0, 0, {}},
             {"10.20.30", 10, 20, 30, {}},
             {"1.2.3-alpha.1+build.5", 1, 2, 3, {Identifier::text("alpha"), Identifier::numeric(1)}},
             {"1.0.0+001", 1, 0, 0, {}},
             {"1.0.0-0a", 1, 0, 0, {Identifier::text("0a")}},
             {"1.0.0-0", 1, 0, 0, {Identifier::numeric(0)}},
             {"1.0.0-alpha-1", 1, 0, 0, {Identifier::text("alpha-1")}},
             {"1.0.0--", 1, 0, 0, {Identifier::text("-")}},
             {"1.0.0-\u03b1\u03b2\u03b3", 1, 0, 0, {Identifier::text("\u03b1\u03b2\u03b3")}},
             {"1.0.0-\u0661\u0662", 1, 0, 0, {Identifier::text("\u0661\u0662")}},
             {"1.0.0-a\u200d", 1, 0, 0, {Identifier::text("a\u200d")}},
             {"9223372036854775807.0.0", INT64_MAX, 0, 0, {}},
             {"1.0.0-9223372036854775807", 1, 0, 0, {Identifier::numeric(INT64_MAX)}},
             {"1.0.0-9223372036854775808", 1, 0, 0, {Identifier::text("9223372036854775808")}},
         }) {
        const auto parsed = SemanticVersion::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->major, c.major) << c.text;
        EXPECT_EQ(parsed->minor, c.minor) << c.text;
        EXPECT_EQ(parsed->patch, c.patch) << c.text;
        ASSERT_EQ(parsed->prerelease.size(), c.prerelease.size()) << c.text;
        for (std::size_t i = 0; i < c.prerelease.size(); ++i) {
            EXPECT_EQ(parsed->prerelease[i].isNumeric(), c.prerelease[i].isNumeric()) << c.text;
            // numericValue is compared for text identifiers too, so both kinds must return a
            // comparable value for it.
            EXPECT_EQ(parsed->prerelease[i].numericValue(), c.prerelease[i].numericValue()) << c.text;
            // Text identifiers keep their exact bytes.
            EXPECT_EQ(parsed->prerelease[i].textValue(), c.prerelease[i].textValue()) << c.text;
        }
    }
}

TEST(SemanticVersionTest, RefusesInvalidTexts) {
    // Refused texts include leading zeros in the core or a numeric prerelease, whitespace of any
    // script around the text, empty or misplaced identifiers, characters outside letters, digits
    // and hyphen, non-ASCII or overflowing core numbers, a negative part, and bytes that are not
    // valid UTF-8.
    for (const char* text : {
             "", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.00", "v1.0.0", " 1.0.0", "1.0.0\n", "1.0.0 ", "\t1.0.0",
             "\u00a01.0.0", "1.0.0\u2028", "1.0.0-", "1.0.0+", "1.0.0-alpha..1", "1.0.0-.alpha", "1.0.0-alpha.",
             "1.0.0+a+b", "1.0.0-01", "1.0.0-alpha.007", "1.0.0-a_b", "1.0.0-a b", "1.0.0+a_b", "1.0.0+a..b",
             "+1.0.0", "-1.0.0", "1..0", ".1.0.0", "1.0.0.", "\u0661.0.0", "1.\u0662.0", "\uff11.0.0",
             "9223372036854775808.0.0", "1.0.99999999999999999999", "1.0.0-\xff", "1.0.0-a\xe2\x82", "1.-1.0",
         }) {
        EXPECT_FALSE(SemanticVersion::parse(text)) << "'" << text << "'";
    }
}

TEST(SemanticVersionTest, ChecksIdentifiers) {
    struct Case {
        const char* text;
        bool forbidLeadingZero;
        bool valid;
    };
    // forbidLeadingZero is set for prerelease-style lists and cleared for build-style ones, so
    // "01" passes only in the latter; "0" and "0a" pass either way because they are not zero-led
    // numbers.
    for (const auto& c : std::initializer_list<Case>{
             {"alpha.1", true, true},     {"build.5", false, true},     {"0", true, true},
             {"0a", true, true},          {"01", true, false},          {"01", false, true},
             {"alpha.01", true, false},   {"a-b--c", true, true},       {"\u03b1\u03b2", true, true},
             {"\u0661\u0662", true, true}, {"", true, false},           {"", false, false},
             {"a..b", false, false},      {".a", false, false},         {"a.", false, false},
             {"a_b", false, false},       {"a+b", false, false},        {"a b", false, false},
             {"a!", false, false},        {"a\xff", false, false},      {"e\u0301", true, true},
         }) {
        EXPECT_EQ(SemanticVersion::validIdentifiers(c.text, c.forbidLeadingZero), c.valid)
            << "'" << c.text << "' " << c.forbidLeadingZero;
    }
}

TEST(SemanticVersionTest, OrdersByPrecedence) {
    // The chain is in ascending precedence, so index order gives the expected answer for every
    // pair.
    const std::vector<const char*> chain = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.1",            "1.1.0",      "2.0.0",
    };
    // All five operators are checked on each pair, including each version against itself, where
    // only equality, <= and >= may hold.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            const auto a = version(chain[i]);
            const auto b = version(chain[j]);
            EXPECT_EQ(a < b, i < j) << chain[i] << " < " << chain[j];
            EXPECT_EQ(a > b, i > j) << chain[i] << " > " << chain[j];
            EXPECT_EQ(a <= b, i <= j) << chain[i] << " <= " << chain[j];
            EXPECT_EQ(a >= b, i >= j) << chain[i] << " >= " << chain[j];
            EXPECT_EQ(a == b, i == j) << chain[i] << " == " << chain[j];
        }
    }
}

TEST(SemanticVersionTest, OrdersEdgeIdentifiers) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Each pair covers one rule: oversized numbers are text, which ranks above numbers;
    // other-script digits are text; numbers compare by value, so 2 precedes 10; text compares by
    // byte or scalar value; a longer list wins when all shared identifiers are equal; and the core
    // outranks any prerelease.
    for (const auto& c : std::initializer_list<Case>{
             {"1.0.0-9223372036854775807", "1.0.0-9223372036854775808"},  // too large: text, above numbers
             {"1.0.0-99", "1.0.0-\u0661"},                                 // other-script digits are text
             {"1.0.0-2", "1.0.0-10"},                                       // numbers compare as numbers
             {"1.0.0-B", "1.0.0-a"},                                        // ASCII byte order
             {"1.0.0-z", "1.0.0-\u00e9"},                                   // scalar value order
             {"1.0.0-rc", "1.0.0-rc.0"},
             {"9.9.9", "10.0.0-alpha"},
             {"0.0.0", "9223372036854775807.0.0"},
         }) {
        // Checking both directions proves a strict order rather than two equal versions.
        EXPECT_TRUE(version(c.lower) < version(c.higher)) << c.lower << " < " << c.higher;
        EXPECT_FALSE(version(c.higher) < version(c.lower)) << c.higher << " < " << c.lower;
    }
}

// Build metadata takes no part in equality or ordering, so "+a" and "+b" compare equal.
TEST(SemanticVersionTest, IgnoresBuildMetadataAndComparesTextCanonically) {
    const auto a = version("1.0.0+a");
    const auto b = version("1.0.0+b");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);

    // Text identifiers compare after canonical normalization, so the composed and decomposed forms
    // are equal while the parsed text keeps the bytes as written.
    const auto composed = version("1.0.0-caf\u00e9");
    const auto decomposed = version("1.0.0-cafe\u0301");
    EXPECT_TRUE(composed == decomposed);
    EXPECT_FALSE(composed < decomposed);
    EXPECT_FALSE(decomposed < composed);
    EXPECT_EQ(decomposed.prerelease[0].textValue(), "cafe\u0301");  // kept as written

    // A numeric identifier never equals a text one, and a list that is a prefix of another is not
    // equal to it.
    EXPECT_FALSE(version("1.0.0-1") == version("1.0.0-a"));
    EXPECT_FALSE(version("1.0.0-a") == version("1.0.0-a.b"));
}

TEST(SemanticVersionTest, DecimalInt64AcceptsOnlyAsciiDigitsInRange) {
    // Leading zeros are accepted here, unlike in version numbers, while any sign, non-digit,
    // other-script digit or value above INT64_MAX is refused.
    EXPECT_EQ(decimalInt64("0"), 0);
    EXPECT_EQ(decimalInt64("007"), 7);
    EXPECT_EQ(decimalInt64("9223372036854775807"), INT64_MAX);
    for (const char* text : {"", "9223372036854775808", "+1", "-1", "1a", " 1", "\u0661"}) {
        EXPECT_EQ(decimalInt64(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vintrel
