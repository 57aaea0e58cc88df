#pragma once

#include <string>

namespace vintrel {

// Money amounts written for a locale with ICU.
struct CurrencyFormatter {
    // amount in the currency (ISO 4217 code) as the locale writes it: symbol, its place, grouping,
    // separators; always two fraction digits, rounded half to even; negative amounts show a sign.
    // An empty locale name means the process's current locale (see locale_text::setCurrentLocale),
    // read at each call.
    static std::string format(double amount, const std::string& currencyCode, const std::string& localeName = {});
};

}  // namespace vintrel
