#include "core/platform/CurrencyFormatter.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vintrel {

std::string CurrencyFormatter::format(double amount, const std::string& currencyCode, const std::string& localeName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createCurrencyInstance(icu::Locale::createCanonical(localeName.c_str()), status));
    if (U_FAILURE(status) || !formatter) {
        status = U_ZERO_ERROR;
        formatter.reset(icu::NumberFormat::createCurrencyInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !formatter) {
        // ICU without data: still a readable amount.
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "%s %.2f", currencyCode.c_str(), amount);
        return fallback;
    }
    icu::UnicodeString code = icu::UnicodeString::fromUTF8(currencyCode);
    formatter->setCurrency(code.getTerminatedBuffer(), status);
    formatter->setMinimumFractionDigits(2);
    formatter->setMaximumFractionDigits(2);
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    icu::UnicodeString written;
    formatter->format(amount, written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

std::string CurrencyFormatter::userLocaleName() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    // "de_DE.UTF-8@euro" -> "de_DE"
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

}  // namespace vintrel
