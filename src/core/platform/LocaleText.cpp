/*
 * Wraps ICU to turn numbers and instants into locale text, to set the process's default locale,
 * and to title-case words. Each formatter uses the named locale or, when the name is empty, ICU's
 * process-wide default, which setCurrentLocale replaces. ICU works in UTF-16, so each result is
 * converted to UTF-8 before it is returned.
 */
#include "core/platform/LocaleText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vintrel::locale_text {

std::optional<std::string> formatDecimal(double value, int maxFractionDigits, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // An empty name picks ICU's default, so a setCurrentLocale call affects every later call that
    // names no locale.
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    // maxFraction caps the digits without padding them: 2.5 with 0 digits rounds half to even to
    // "2", and 1234.5 with 2 digits gives "1,234.5" in en_US.
    const auto formatter = icu::number::NumberFormatter::withLocale(where)
                               .precision(icu::number::Precision::maxFraction(maxFractionDigits))
                               .roundingMode(UNUM_ROUND_HALFEVEN)
                               .grouping(UNUM_GROUPING_AUTO);
    const auto formatted = formatter.formatDouble(value, status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString text = formatted.toString(status);
    // An empty result counts as a failure, so callers never get an empty string.
    if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::optional<std::string> formatAbbreviatedDateTime(std::int64_t millisecondsSinceEpoch, const std::string& locale) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    // Medium date with short time; the factory hands over ownership or returns null.
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!formatter) return std::nullopt;
    icu::UnicodeString text;
    // This format overload reports no status, so empty text is the only sign of failure.
    formatter->format(static_cast<UDate>(millisecondsSinceEpoch), text);
    if (text.isEmpty()) return std::nullopt;
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

void setCurrentLocale(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default locale is process-wide, not per thread.
    icu::Locale::setDefault(icu::Locale(locale.c_str()), status);
}

std::string capitalizeWords(const std::string& text) {
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString result;
    bool atWordStart = true;
    int32_t index = 0;
    // Steps by code point, so a surrogate pair is handled as one piece.
    while (index < source.length()) {
        const UChar32 character = source.char32At(index);
        const int32_t next = source.moveIndex32(index, 1);
        icu::UnicodeString piece = source.tempSubStringBetween(index, next);
        // Whitespace ends a word and is copied through unchanged.
        if (u_isWhitespace(character)) {
            atWordStart = true;
        } else if (atWordStart) {
            // Only the first code point of a word is title-cased, even when it is not a letter:
            // "(abc" stays "(abc", because the "a" then counts as mid-word and is lower-cased.
            piece.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
            atWordStart = false;
        } else {
            piece.toLower(icu::Locale::getRoot());
        }
        result += piece;
        index = next;
    }
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

}  // namespace vintrel::locale_text
