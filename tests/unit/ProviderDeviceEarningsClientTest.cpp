/*
 * Tests three parts of ProviderDeviceEarningsClient: the strict parser for earnings in micros, the
 * dollar text a Snapshot derives from those micros under the current locale, and the messages of
 * EarningsError. Locale tests switch the process locale through ScopedLocale, whose destructor
 * restores en_US_POSIX, so a failed expectation inside one scope does not leak its locale into
 * later checks.
 */
#include "core/connectivity/ProviderDeviceEarningsClient.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/platform/LocaleText.h"

namespace vintrel {
namespace {

TEST(ProviderDeviceEarningsClientTest, MicrosParserAcceptsOnlySignedDecimalIntegers) {
    // Each row pairs an input with its expected result, nullopt meaning refused. The exact int64
    // bounds are accepted while one past either bound is refused, so overflow must be caught
    // rather than wrapped; one leading sign and leading zeros pass, but whitespace, fractions,
    // exponents, hex prefixes and non-ASCII digits do not.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"12345678", 12345678},
        {"+5", 5},
        {"-1500000", -1500000},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12.5", std::nullopt},
        {"1e6", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // a non-ASCII digit
    };
    // Comparing the optionals checks both the value and refusal in one expectation.
    for (const auto& [text, value] : cases) EXPECT_EQ(ProviderDeviceEarningsClient::parseMicros(text), value) << text;
}

// Makes name the current locale for one scope, then the test default again.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) { locale_text::setCurrentLocale(name); }
    ~ScopedLocale() { locale_text::setCurrentLocale("en_US_POSIX"); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
};

// Only the earnings field is set, so the text depends on the micros and the current locale alone.
std::string usdText(std::int64_t micros) {
    ProviderDeviceEarningsClient::Snapshot snapshot;
    snapshot.providerEarningsMicros = micros;
    return snapshot.providerEarningsUSDText();
}

TEST(ProviderDeviceEarningsClientTest, DollarTextFollowsTheUsersLocale) {
    {
        const ScopedLocale locale("en_US");
        // 12,345,678 micros are 12.345678 dollars, rounded to two places as $12.35; in en_US a
        // negative amount puts its sign before the symbol.
        EXPECT_EQ(usdText(12'345'678), "$12.35");
        EXPECT_EQ(usdText(-1'500'000), "-$1.50");
        EXPECT_EQ(usdText(0), "$0.00");
    }
    {
        const ScopedLocale locale("de_DE");
        // In de_DE the comma separates the cents and the symbol follows the amount.
        EXPECT_EQ(usdText(12'345'678), "12,35\xC2\xA0$");
    }
    // Symbol placement and spacing differ among these locales, so only the two decimal places of
    // zero are checked, with either separator.
    for (const char* name : {"en_US_POSIX", "en_GB", "fr_FR", "ja_JP", "de_CH", "pt_BR", "hi_IN"}) {
        const ScopedLocale locale(name);
        const std::string zero = usdText(0);
        EXPECT_TRUE(zero.find("0.00") != std::string::npos || zero.find("0,00") != std::string::npos)
            << name << ": " << zero;
    }
}

TEST(ProviderDeviceEarningsClientTest, ErrorMessages) {
    using Error = ProviderDeviceEarningsClient::EarningsError;
    // rejected appends its detail to a fixed prefix; the other three errors carry fixed text.
    EXPECT_EQ(Error::rejected("HTTP 500").localizedDescription(), "Could not load earnings: HTTP 500");
    EXPECT_EQ(Error::invalidControlPlaneURL().localizedDescription(),
              "Enter a valid control-plane URL before loading earnings.");
    EXPECT_EQ(Error::missingDeviceToken().localizedDescription(), "Pair this computer before earnings can load.");
    EXPECT_EQ(Error::invalidResponse().localizedDescription(),
              "The control plane returned an invalid earnings response.");
}

}  // namespace
}  // namespace vintrel
