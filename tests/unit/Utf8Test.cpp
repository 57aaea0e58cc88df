#include "core/platform/Utf8.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(Utf8Test, ValidatesAndRepairs) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9\xF0\x9F\x94\x91", true, "\xC3\xA9\xF0\x9F\x94\x91"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // truncated
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
        EXPECT_EQ(decodeUtf8Lossy(c.text), c.repaired) << c.text;
    }
}

}  // namespace
}  // namespace vintrel
