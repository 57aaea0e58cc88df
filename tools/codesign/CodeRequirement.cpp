/*
 * Parses a small code-signing requirement language into clauses and tests a signer's facts against
 * them. parse caps the input length, tokenize splits the text into words, quoted strings and the
 * symbols [, ] and =, and Parser reads one clause followed by any number of clauses each
 * introduced by the word and, throwing RequirementError on anything else. isSatisfiedBy then holds
 * only when every stored clause matches the given SealFacts.
 */
#include "codesign/CodeRequirement.h"

#include <algorithm>

namespace vintrel::codesign {
namespace {

struct Token {
    enum class Kind { word, string, symbol };
    Kind kind;
    std::string text;
};

// Dots and hyphens count as word characters, so subject.OU is read as a single token.
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Whitespace only separates tokens and is not kept; any character outside the handled classes
// throws.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '[' || c == ']' || c == '=') {
            tokens.push_back({Token::Kind::symbol, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            for (;;) {
                // Reaching the end of the text before a closing quote throws.
                if (i >= text.size()) throw RequirementError("unterminated string in requirement");
                const char d = text[i++];
                if (d == '"') break;
                if (d == '\\') {
                    // Only a backslash before a quote or a backslash is accepted, and the escaped
                    // character is stored as is: a\"b yields a"b.
                    if (i >= text.size() || (text[i] != '"' && text[i] != '\\')) {
                        throw RequirementError("unsupported escape in requirement string");
                    }
                    value.push_back(text[i++]);
                } else if (static_cast<unsigned char>(d) < 0x20 || d == 0x7F) {
                    throw RequirementError("control character in requirement string");
                } else {
                    value.push_back(d);
                }
            }
            tokens.push_back({Token::Kind::string, std::move(value)});
        } else if (isWordCharacter(c)) {
            const auto start = i;
            while (i < text.size() && isWordCharacter(text[i])) ++i;
            tokens.push_back({Token::Kind::word, std::string(text.substr(start, i - start))});
        } else {
            throw RequirementError("unexpected character in requirement");
        }
    }
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // At least one clause is required, so an empty text throws "requirement ends too early"; any
    // leftover token that is not the word and also throws.
    std::vector<CodeRequirement::Clause> clauses() {
        std::vector<CodeRequirement::Clause> result;
        result.push_back(clause());
        while (position_ < tokens_.size()) {
            expectWord("and");
            result.push_back(clause());
        }
        return result;
    }

private:
    using Kind = CodeRequirement::Clause::Kind;

    CodeRequirement::Clause clause() {
        // next returns a reference into tokens_, which stays valid because the vector is never
        // changed while parsing.
        const auto& first = next();
        if (first.kind != Token::Kind::word) throw RequirementError("expected a requirement clause");
        if (first.text == "identifier") return {Kind::identifier, string()};
        if (first.text == "anchor") {
            expectWord("apple");
            expectWord("generic");
            // This clause carries no value; its text must be exactly anchor apple generic.
            return {Kind::releaseAnchor, {}};
        }
        if (first.text == "certificate") {
            expectWord("leaf");
            expectSymbol("[");
            // Matched as one word thanks to the dot rule in isWordCharacter.
            expectWord("subject.OU");
            expectSymbol("]");
            expectSymbol("=");
            return {Kind::leafOrganizationalUnit, string()};
        }
        throw RequirementError("unsupported requirement clause: " + first.text);
    }

    const Token& next() {
        if (position_ >= tokens_.size()) throw RequirementError("requirement ends too early");
        // Each call consumes exactly one token by advancing position_.
        return tokens_[position_++];
    }
    void expectWord(const std::string& word) {
        const auto& token = next();
        if (token.kind != Token::Kind::word || token.text != word) throw RequirementError("expected " + word);
    }
    void expectSymbol(const std::string& symbol) {
        const auto& token = next();
        if (token.kind != Token::Kind::symbol || token.text != symbol) throw RequirementError("expected " + symbol);
    }
    std::string string() {
        const auto& token = next();
        if (token.kind != Token::Kind::string) throw RequirementError("expected a quoted string");
        return token.text;
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

}  // namespace

CodeRequirement CodeRequirement::parse(std::string_view text) {
    // The byte length is checked first, so oversized input throws without being scanned.
    if (text.size() > maximumTextBytes) throw RequirementError("requirement too long");
    CodeRequirement requirement;
    requirement.clauses_ = Parser(tokenize(text)).clauses();
    return requirement;
}

bool CodeRequirement::isSatisfiedBy(const SealFacts& facts) const {
    // Every clause must hold; one failing clause makes the whole requirement unsatisfied.
    return std::all_of(clauses_.begin(), clauses_.end(), [&](const Clause& clause) {
        switch (clause.kind) {
            case Clause::Kind::identifier:
                return facts.identifier == clause.value;
            case Clause::Kind::releaseAnchor:
                return facts.anchoredAtReleaseAnchor;
            case Clause::Kind::leafOrganizationalUnit:
                return facts.leafOrganizationalUnit == clause.value;
        }
        // Not reached for the three listed kinds; any other kind value fails the clause.
        return false;
    });
}

}  // namespace vintrel::codesign
