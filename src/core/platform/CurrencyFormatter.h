#pragma once

#include <string>

namespace vintrel {

// Money amounts written for a locale with ICU.
struct CurrencyFormatter {
    // amount in the currency (ISO 4217 code) as the locale writes it: symbol, its place, grouping,
    // separators; always two fraction digits, rounded half to even; negative amounts show a sign.
    static std::string format(double amount, const std::string& currencyCode, const std::string& localeName);

    // The user's current locale for money, read afresh from LC_ALL, LC_MONETARY or LANG (first one
    // set), e.g. "de_DE"; "en_US_POSIX" when none is set or it is C/POSIX.
    static std::string userLocaleName();
};

}  // namespace vintrel
