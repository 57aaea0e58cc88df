/*
 * Unicode helpers for UTF-8 text. A strict decoder here validates text and splits it into scalars,
 * while ICU supplies grapheme boundaries, character properties and normalisation. The break
 * iterator is created once per thread and reused; the normalisers are ICU's shared instances. ICU
 * failures are thrown as SystemError in the "icu" domain, carrying ICU's status code.
 */
#include "core/platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

#include "core/platform/Error.h"

namespace vintrel::unicode {

namespace {

// Decodes one scalar at text[index]; nothing for a malformed sequence.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(index);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Leads from 0x80 to 0xC1 fail in the last branch. That range holds continuation bytes and
    // C0/C1, which could only start overlong forms. Leads of 0xF5 and above fail there too.
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails without reading past it.
    if (index + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(index + i);
        // Each following byte must be 10xxxxxx and adds six bits. For example, E2 82 AC builds (2
        // << 12) | (2 << 6) | 0x2C = U+20AC.
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and UTF-16 surrogates are rejected. On every failure,
    // index is left at the lead byte.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    index += length;
    return value;
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

icu::BreakIterator& characterIterator() {
    // Creating a break iterator loads rule data; keep one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw SystemError("icu", static_cast<int>(status), "Could not create a character break iterator");
        }
        return created;
    }();
    return *iterator;
}

// One of ICU's shared normalisers (its getter and its form's name); ICU owns it.
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*instance)(UErrorCode&), const char* form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw SystemError("icu", static_cast<int>(status), std::string("Could not load the ") + form + " normaliser");
    }
    return *normalizer;
}

const icu::Normalizer2& nfcNormalizer() {
    return normalizer(icu::Normalizer2::getNFCInstance, "NFC");
}

const icu::Normalizer2& nfdNormalizer() {
    return normalizer(icu::Normalizer2::getNFDInstance, "NFD");
}

// ICU's fromUTF8 replaces ill-formed sequences with U+FFFD.
icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (!decodeAt(text, index)) return false;
    }
    return true;
}

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> result;
    // The byte count is an upper bound on the number of scalars.
    result.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const auto scalar = decodeAt(text, index);
        if (!scalar) {
            // One U+FFFD is pushed per bad lead byte. decodeAt left index on that lead, so
            // skipping one byte resumes at the next; a lone C3 followed by 'a' gives U+FFFD, 'a'.
            result.push_back(0xFFFD);
            ++index;
            continue;
        }
        result.push_back(*scalar);
    }
    return result;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    // Empty text gives no clusters and never touches ICU.
    if (text.empty()) return clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not read text for ICU");
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(utext.get(), status);
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not iterate characters");
    // For a UTF-8 UText, boundaries are byte offsets into the text.
    int32_t start = iterator.first();
    // Each pair of neighbouring boundaries bounds one cluster. The views point into the caller's
    // text and are valid only as long as that text is.
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    // Leave the shared iterator pointing at nothing that is about to be freed.
    static const char kNothing[] = "";
    std::unique_ptr<UText, UTextCloser> empty(utext_openUTF8(nullptr, kNothing, 0, &status));
    // The reset is best effort: a failure here is ignored because the clusters are already
    // collected.
    if (U_SUCCESS(status)) iterator.setText(empty.get(), status);
    return clusters;
}

std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t index = 0;
    // Only the first scalar is decoded; a malformed start gives nothing, even if later bytes are
    // valid.
    return decodeAt(text, index);
}

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0; }

bool hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isControlOrFormat(char32_t scalar) {
    const auto category = u_charType(static_cast<UChar32>(scalar));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // Tab, LF, VT, FF, CR and NEL are accepted first, because their general category is control,
    // not separator.
    if (scalar == 0x09 || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto category = u_charType(static_cast<UChar32>(scalar));
    // Space, line and paragraph separators count: U+00A0 and U+2028 do, while U+200B, a format
    // character, does not.
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

std::string nfc(std::string_view text) {
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfcNormalizer().normalize(source, status);
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not normalise text");
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool isNfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Ill-formed bytes become U+FFFD before the check.
    const bool normalized = nfcNormalizer().isNormalized(fromUtf8(text), status);
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not normalise text");
    return normalized;
}

std::string caselessKey(std::string_view text) {
    const auto& nfd = nfdNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString key = nfd.normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not normalise text");
    // Folding can produce characters that decompose or need reordering, so the folded text is
    // decomposed again before it becomes the key.
    key.foldCase(U_FOLD_CASE_DEFAULT);
    key = nfd.normalize(key, status);
    if (U_FAILURE(status)) throw SystemError("icu", static_cast<int>(status), "Could not normalise text");
    std::string result;
    key.toUTF8String(result);
    return result;
}

int compareCanonically(std::string_view a, std::string_view b) {
    // UTF-8 byte order is Unicode scalar order, so the normalised texts compare bytewise.
    const std::string left = nfc(a);
    const std::string right = nfc(b);
    const int result = left.compare(right);
    // std::string::compare promises only the sign of its result, so the result is clamped to -1, 0
    // or 1.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace vintrel::unicode
