#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode character properties, normalisation and user-perceived characters on ICU.
// Every text is UTF-8; functions that take text expect it to be valid (check with isValidUtf8).
namespace vintrel::unicode {

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The Unicode scalars of valid UTF-8 text, in order.
std::vector<char32_t> scalars(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of valid UTF-8 text, as views into it.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The first scalar of valid UTF-8 text; nothing for empty text.
std::optional<char32_t> firstScalar(std::string_view text);

// The scalar has the Alphabetic property.
bool isAlphabetic(char32_t scalar);

// The scalar has a numeric type (decimal, digit or numeric).
bool hasNumericType(char32_t scalar);

// The scalar's general category is Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar);

// White space or a line break: general categories Zs, Zl and Zp, tab, U+000A to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

// The Normalization Form C of valid UTF-8 text.
std::string nfc(std::string_view text);

// True when valid UTF-8 text is in Normalization Form C.
bool isNfc(std::string_view text);

// The key under which texts match without regard to case or canonical equivalence: full Unicode
// case folding (not lower-casing) between canonical decompositions, NFD(fold(NFD(text))). Two names
// with one key are one name to a case-insensitive, normalisation-insensitive file system: ß and ss,
// ς and σ, ﬁ and fi, the Kelvin sign and K, composed and decomposed letters. No "/" is added,
// dropped or moved, and no mapping reads across one.
std::string caselessKey(std::string_view text);

// Orders two texts by Unicode scalar value after NFC normalisation: negative, zero or positive.
// Canonically equivalent texts compare as zero.
int compareCanonically(std::string_view a, std::string_view b);

}  // namespace vintrel::unicode
