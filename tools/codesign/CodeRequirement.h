#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel::codesign {

// A requirement text the tool cannot read. Unknown clauses are refused, never skipped.
class RequirementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a verified seal tells about its signer, tested by a requirement.
struct SealFacts {
    std::string identifier;
    bool anchoredAtReleaseAnchor = false;  // the signer's chain ends at the compiled-in anchor
    std::string leafOrganizationalUnit;
};

// A requirement: clauses joined by "and", each one of
//   identifier "<id>"
//   anchor apple generic                     (the chain ends at the release anchor)
//   certificate leaf[subject.OU] = "<team>"
class CodeRequirement {
public:
    struct Clause {
        enum class Kind { identifier, releaseAnchor, leafOrganizationalUnit };
        Kind kind;
        std::string value;
    };

    static constexpr std::size_t maximumTextBytes = 4096;

    // Parses text; throws RequirementError for anything outside the grammar above.
    static CodeRequirement parse(std::string_view text);

    // True when every clause holds for facts.
    bool isSatisfiedBy(const SealFacts& facts) const;

    const std::vector<Clause>& clauses() const noexcept { return clauses_; }

private:
    std::vector<Clause> clauses_;
};

}  // namespace vintrel::codesign
