/*
 * Builds an ICU currency formatter for the locale, falling back to the root locale and then to
 * plain snprintf text when ICU gives none. It then sets the currency, exactly two fraction digits
 * and half-even rounding, and converts the result to UTF-8.
 */
#include "core/platform/CurrencyFormatter.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace vintrel {

std::string CurrencyFormatter::format(double amount, const std::string& currencyCode, const std::string& localeName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createCurrencyInstance(
            localeName.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(localeName.c_str()), status));
    if (U_FAILURE(status) || !formatter) {
        // ICU calls do nothing when handed a status that already failed, so the status is cleared
        // before the root-locale attempt.
        status = U_ZERO_ERROR;
        formatter.reset(icu::NumberFormat::createCurrencyInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !formatter) {
        // ICU without data: still a readable amount.
        char fallback[64];
        // For example, 12.5 in EUR gives "EUR 12.50"; the buffer cuts longer text at 63 bytes.
        std::snprintf(fallback, sizeof fallback, "%s %.2f", currencyCode.c_str(), amount);
        return fallback;
    }
    icu::UnicodeString code = icu::UnicodeString::fromUTF8(currencyCode);
    formatter->setCurrency(code.getTerminatedBuffer(), status);
    formatter->setMinimumFractionDigits(2);
    formatter->setMaximumFractionDigits(2);
    // Half to even rounds a tie to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38.
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    icu::UnicodeString written;
    formatter->format(amount, written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

}  // namespace vintrel
