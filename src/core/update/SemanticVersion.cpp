/*
 * Parses semantic version text and orders the results. parse checks UTF-8 and the white space at
 * both ends, then splits off build metadata at the first "+" and the prerelease at the first "-".
 * It reads the three core numbers with decimalInt64, and stores each prerelease piece as a number
 * when decimalInt64 accepts it and as text otherwise. validIdentifiers applies the letter, number
 * and "-" rule to grapheme clusters, and the comparison operators work on the stored identifiers,
 * comparing text canonically.
 */
#include "core/update/SemanticVersion.h"

#include <algorithm>
#include <limits>

#include "core/platform/Unicode.h"

namespace vintrel {

namespace {

// Splits at every separator, keeping empty pieces.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // A text with no separator yields one piece, and a trailing separator yields a final empty
    // piece, so "1.2." splits into three pieces with the last one empty.
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Classifies a grapheme cluster by its first scalar only, so a letter followed by combining marks
// counts as a letter; when firstScalar yields nothing the cluster counts as neither kind.
bool isNumberCharacter(std::string_view character) {
    const auto scalar = unicode::firstScalar(character);
    return scalar && unicode::hasNumericType(*scalar);
}

bool isLetterCharacter(std::string_view character) {
    const auto scalar = unicode::firstScalar(character);
    return scalar && unicode::isAlphabetic(*scalar);
}

// Works on grapheme clusters, so the leading-zero test compares whole characters: with the flag
// set "007" fails, while "0" passes as a single character and "0a" passes as not all numbers.
bool isValidIdentifierPiece(std::string_view piece, bool forbidNumericLeadingZero) {
    if (piece.empty()) return false;
    const auto characters = unicode::graphemeClusters(piece);
    bool allNumbers = true;
    for (const auto character : characters) {
        const bool number = isNumberCharacter(character);
        if (!number && !isLetterCharacter(character) && character != "-") return false;
        allNumbers = allNumbers && number;
    }
    if (forbidNumericLeadingZero && allNumbers && characters.size() >= 2 && characters.front() == "0") return false;
    return true;
}

}  // namespace

std::optional<std::int64_t> decimalInt64(std::string_view text) {
    // An empty text and a signed text such as "-1" both give nullopt.
    if (text.empty()) return std::nullopt;
    constexpr auto kMaximum = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Overflow is refused before multiplying: with kMaximum 9223372036854775807, value
        // 922337203685477580 takes a final 7 because (kMaximum - 7) / 10 equals it, but a final 8
        // gives 922337203685477579, below value, so nullopt.
        if (value > (kMaximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool SemanticVersion::validIdentifiers(std::string_view text, bool forbidNumericLeadingZero) {
    // Invalid UTF-8 is refused before any splitting; an empty text splits into one empty piece and
    // so fails.
    if (!unicode::isValidUtf8(text)) return false;
    const auto pieces = splitKeepingEmpty(text, '.');
    return std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
        return isValidIdentifierPiece(piece, forbidNumericLeadingZero);
    });
}

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    if (text.empty() || !unicode::isValidUtf8(text)) return std::nullopt;
    // No white space or line break is tolerated at either end.
    const auto scalars = unicode::scalars(text);
    // scalars cannot be empty here because text is non-empty valid UTF-8, so front and back always
    // exist.
    if (unicode::isWhitespaceOrNewline(scalars.front()) || unicode::isWhitespaceOrNewline(scalars.back())) {
        return std::nullopt;
    }

    std::string_view versionPart = text;
    // The first "+" ends the version, so "1.0.0+a+b" has metadata "a+b", which then fails the
    // identifier rule; metadata pieces may keep leading zeros and are dropped once checked.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        versionPart = text.substr(0, plus);
        const std::string_view metadata = text.substr(plus + 1);
        if (metadata.empty() || !validIdentifiers(metadata, false)) return std::nullopt;
    }
    if (versionPart.empty()) return std::nullopt;

    std::string_view core = versionPart;
    std::optional<std::string_view> prereleaseText;
    // The first "-" starts the prerelease and later hyphens belong to it: "1.0.0-rc-1" has the
    // single prerelease piece "rc-1".
    if (const auto dash = versionPart.find('-'); dash != std::string_view::npos) {
        core = versionPart.substr(0, dash);
        prereleaseText = versionPart.substr(dash + 1);
    }

    const auto corePieces = splitKeepingEmpty(core, '.');
    if (corePieces.size() != 3) return std::nullopt;
    std::int64_t numbers[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view piece = corePieces[i];
        // Only ASCII decimal digits convert, so digits of other scripts fail here as well.
        const auto value = decimalInt64(piece);
        // A lone "0" is allowed, "01" is not.
        if (!value || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
        numbers[i] = *value;
    }

    SemanticVersion version;
    version.major = numbers[0];
    version.minor = numbers[1];
    version.patch = numbers[2];
    if (prereleaseText) {
        if (!validIdentifiers(*prereleaseText, true)) return std::nullopt;
        for (const auto piece : splitKeepingEmpty(*prereleaseText, '.')) {
            // A piece of ASCII digits too large for int64, or of digits from other scripts, stays
            // text; leading zeros were already refused by validIdentifiers.
            if (const auto value = decimalInt64(piece)) {
                version.prerelease.push_back(Identifier::numeric(*value));
            } else {
                version.prerelease.push_back(Identifier::text(std::string(piece)));
            }
        }
    }
    return version;
}

bool operator==(const SemanticVersion::Identifier& a, const SemanticVersion::Identifier& b) {
    if (a.isNumeric() != b.isNumeric()) return false;
    if (a.isNumeric()) return a.numericValue() == b.numericValue();
    // Byte equality short-cuts the canonical comparison, which also counts differently composed
    // forms of the same text as equal.
    return a.textValue() == b.textValue() || unicode::compareCanonically(a.textValue(), b.textValue()) == 0;
}

bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.prerelease == b.prerelease;
}

bool operator<(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    // Same core numbers: a release is never below the other side, and a prerelease is below a
    // release, so 1.0.0-rc < 1.0.0.
    if (a.prerelease.empty()) return false;
    if (b.prerelease.empty()) return true;
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const auto& left = a.prerelease[i];
        const auto& right = b.prerelease[i];
        if (left.isNumeric() && right.isNumeric()) {
            if (left.numericValue() != right.numericValue()) return left.numericValue() < right.numericValue();
        } else if (left.isNumeric() != right.isNumeric()) {
            return left.isNumeric();
        } else if (left.textValue() != right.textValue()) {
            const int order = unicode::compareCanonically(left.textValue(), right.textValue());
            if (order != 0) return order < 0;
        }
    }
    // All shared identifiers equal: the shorter list is lower, so 1.0.0-alpha < 1.0.0-alpha.1.
    return a.prerelease.size() < b.prerelease.size();
}

}  // namespace vintrel
