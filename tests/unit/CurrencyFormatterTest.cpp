/*
 * Checks CurrencyFormatter::format on US dollar amounts. The locale decides grouping, decimal
 * mark, sign and where the symbol goes, two decimals stay even in ja_JP, and 0.125 rounds to even.
 * With no locale given, format uses the one locale_text holds at the moment of each call.
 */
#include "core/platform/CurrencyFormatter.h"

#include <gtest/gtest.h>

#include "core/platform/LocaleText.h"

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

// Leaves en_US as the current locale once it ends.
TEST(CurrencyFormatterTest, EmptyLocaleIsTheCurrentLocaleAtEachCall) {
    locale_text::setCurrentLocale("de_DE");
    EXPECT_EQ(CurrencyFormatter::format(1.5, "USD"), "1,50\xC2\xA0$");
    locale_text::setCurrentLocale("en_US");
    EXPECT_EQ(CurrencyFormatter::format(1.5, "USD"), "$1.50");
}

}  // namespace
}  // namespace vintrel
