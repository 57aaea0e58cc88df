#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// The value of text made only of ASCII decimal digits (no sign), when it fits a signed 64-bit integer.
std::optional<std::int64_t> decimalInt64(std::string_view text);

// A semantic version: three core numbers and the prerelease identifiers. Build metadata is checked
// when text is parsed and then dropped; it plays no part in equality or order.
struct SemanticVersion {
    // One prerelease identifier: a number, or text exactly as written.
    class Identifier {
    public:
        static Identifier numeric(std::int64_t value) { return Identifier(value, {}, true); }
        static Identifier text(std::string value) { return Identifier(0, std::move(value), false); }

        bool isNumeric() const noexcept { return isNumeric_; }
        // The number of a numeric identifier (0 for text).
        std::int64_t numericValue() const noexcept { return number_; }
        // The text of a text identifier (empty for a number).
        const std::string& textValue() const noexcept { return text_; }

        // Same case and equal value; texts are equal when canonically equivalent.
        friend bool operator==(const Identifier& a, const Identifier& b);

    private:
        Identifier(std::int64_t number, std::string text, bool isNumeric)
            : number_(number), text_(std::move(text)), isNumeric_(isNumeric) {}
        std::int64_t number_;
        std::string text_;
        bool isNumeric_;
    };

    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::vector<Identifier> prerelease;

    // Parses text such as "1.2.3-beta.1+build.5"; nothing when the text is not a semantic version.
    static std::optional<SemanticVersion> parse(std::string_view text);

    // The identifier rule: dot-separated, non-empty pieces of letters, numbers and "-"; with
    // forbidNumericLeadingZero, an all-number piece longer than one character may not begin with "0".
    static bool validIdentifiers(std::string_view text, bool forbidNumericLeadingZero);

    // Precedence: core numbers first, a prerelease before its release, then identifier by identifier.
    friend bool operator<(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator>(const SemanticVersion& a, const SemanticVersion& b) { return b < a; }
    friend bool operator<=(const SemanticVersion& a, const SemanticVersion& b) { return !(b < a); }
    friend bool operator>=(const SemanticVersion& a, const SemanticVersion& b) { return !(a < b); }
    // Equal core numbers and equal prerelease lists.
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b);
};

}  // namespace vintrel
