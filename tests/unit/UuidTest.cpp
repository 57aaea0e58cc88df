/*
 * Checks that uuid::generateLowercase yields lowercase, version-4, non-repeating tokens, and that
 * uuid::lowercased accepts only the hyphenated 8-4-4-4-12 hex shape in either case, returning no
 * value for anything else.
 */
#include "core/platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace vintrel {
namespace {

TEST(UuidTest, GeneratedTokensAreLowercaseVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = uuid::generateLowercase();
        // lowercased giving the token back unchanged shows it is already lowercase and
        // well-shaped.
        EXPECT_EQ(uuid::lowercased(token), token);
        // Index 14 is the version digit that opens the third group; index 19 opens the fourth and
        // must be 8, 9, a or b.
        EXPECT_EQ(token[14], '4');
        EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos) << token;
        seen.insert(token);
    }
    // The set holding 64 entries means no token repeated.
    EXPECT_EQ(seen.size(), 64U);
}

TEST(UuidTest, ParsesEitherCaseAndRefusesOtherShapes) {
    EXPECT_EQ(uuid::lowercased("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"), "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    // Refused: empty, unhyphenated, one digit short, one digit long, wrong separator, a non-hex
    // digit, braced, and hyphens misplaced.
    for (const char* text : {"", "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5",
                             "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d0", "0a1b2c3d-4e5f-6a7b-8c9d_0e1f2a3b4c5d",
                             "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", "{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5}",
                             "0a1b2c3-d4e5f-6a7b-8c9d-0e1f2a3b4c5d"}) {
        EXPECT_FALSE(uuid::lowercased(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace vintrel
