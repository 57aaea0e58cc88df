#include "core/platform/AsciiText.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

// Only A-Z and a-z change: bytes of other characters (here "É", "ß" and a Turkish dotted capital I)
// pass through, so protocol text is never rewritten by locale or Unicode rules.
TEST(AsciiTextTest, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(ascii::lowercased("HTTPS+Ssh-1.0 \xc3\x89\xc3\x9f\xc4\xb0@[Z]"), "https+ssh-1.0 \xc3\x89\xc3\x9f\xc4\xb0@[z]");
    EXPECT_EQ(ascii::uppercased("post \xc3\xa9\xc3\x9f`az{"), "POST \xc3\xa9\xc3\x9f`AZ{");
}

TEST(AsciiTextTest, EqualIgnoringCaseComparesWholeTexts) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Expect", "expect", true},
             {"EXPECT", "eXpEcT", true},
             {"", "", true},
             {"Expect", "Expect:", false},
             {"Expec", "Expect", false},
             {"@", "`", false},  // neighbours of A and a that differ by the case bit
             {"[", "{", false},
             {"\xc3\x89", "\xc3\xa9", false},
         }) {
        EXPECT_EQ(ascii::equalIgnoringCase(c.left, c.right), c.equal) << c.left << " / " << c.right;
    }
}

// Every byte, with the neighbours of each digit range: only 0-9, a-f and A-F are digits, and only
// 0-9 and a-f are digits of lower-case text.
TEST(AsciiTextTest, HexadecimalDigits) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        int value = -1;
        if (byte >= '0' && byte <= '9') value = byte - '0';
        if (byte >= 'a' && byte <= 'f') value = byte - 'a' + 10;
        if (byte >= 'A' && byte <= 'F') value = byte - 'A' + 10;
        EXPECT_EQ(ascii::hexDigitValue(c), value) << byte;
        EXPECT_EQ(ascii::isHexDigit(c), value >= 0) << byte;
        EXPECT_EQ(ascii::isLowercaseHexDigit(c), value >= 0 && !(byte >= 'A' && byte <= 'F')) << byte;
    }
    const struct {
        char c;
        int value;
    } named[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}};
    for (const auto& n : named) EXPECT_EQ(ascii::hexDigitValue(n.c), n.value) << n.c;
}

}  // namespace
}  // namespace vintrel
