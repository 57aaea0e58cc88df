#include "core/platform/CurrencyFormatter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vintrel {
namespace {

TEST(CurrencyFormatterTest, WritesUsDollarsTheWayEachLocaleDoes) {
    struct Case {
        double amount;
        const char* locale;
        const char* expected;
    };
    const Case cases[] = {
        {12.345678, "en_US", "$12.35"},
        {0, "en_US", "$0.00"},
        {1234567.5, "en_US", "$1,234,567.50"},
        {-3.5, "en_US", "-$3.50"},
        {0.125, "en_US", "$0.12"},  // half to even
        {0, "de_DE", "0,00\xC2\xA0$"},
        {1234.5, "de_DE", "1.234,50\xC2\xA0$"},
        {0, "ja_JP", "$0.00"},  // two decimals even where the local currency has none
        {0, "en_US_POSIX", "$\xC2\xA0" "0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurrencyFormatter::format(c.amount, "USD", c.locale), c.expected) << c.locale << " " << c.amount;
    }
}

TEST(CurrencyFormatterTest, UserLocaleFollowsTheEnvironmentAtEachCall) {
    const char* saved[3] = {getenv("LC_ALL"), getenv("LC_MONETARY"), getenv("LANG")};
    const std::string copies[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    unsetenv("LC_ALL");
    unsetenv("LC_MONETARY");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(CurrencyFormatter::userLocaleName(), "de_DE");
    setenv("LC_MONETARY", "fr_CH.UTF-8@euro", 1);
    EXPECT_EQ(CurrencyFormatter::userLocaleName(), "fr_CH");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(CurrencyFormatter::userLocaleName(), "en_US_POSIX");
    unsetenv("LC_ALL");
    unsetenv("LC_MONETARY");
    unsetenv("LANG");
    EXPECT_EQ(CurrencyFormatter::userLocaleName(), "en_US_POSIX");
    const char* names[3] = {"LC_ALL", "LC_MONETARY", "LANG"};
    for (int i = 0; i < 3; ++i) {
        if (saved[i] != nullptr) setenv(names[i], copies[i].c_str(), 1);
    }
}

}  // namespace
}  // namespace vintrel
