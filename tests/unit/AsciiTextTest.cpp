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

}  // namespace
}  // namespace vintrel
