#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel::locale_text {

// value in the decimal style of a locale (its grouping and decimal separators), with at most
// maxFractionDigits fraction digits, rounded half to even. locale is an ICU/POSIX locale name
// ("de_DE"); empty means the process's current locale. Nothing when the formatter gives no text.
std::optional<std::string> formatDecimal(double value, int maxFractionDigits, const std::string& locale = {});

// The locale's abbreviated date and short time of an instant, in the process's time zone, as in
// "May 9, 2026, 3:33 AM" for "en_US". Nothing when the formatter gives no text.
std::optional<std::string> formatAbbreviatedDateTime(std::int64_t millisecondsSinceEpoch, const std::string& locale = {});

// Makes locale the current locale for formatDecimal (the application calls it once at start-up;
// tests pin a locale). An unknown name falls back to the root locale.
void setCurrentLocale(const std::string& locale);

// Each word (a run of characters between spaces, tabs or line ends) with its first letter in title
// case and the rest in lower case, as in "scratch disk" -> "Scratch Disk". Invalid UTF-8 is replaced.
std::string capitalizeWords(const std::string& text);

}  // namespace vintrel::locale_text
