// libFuzzer target: the requirement parser of vintrel-codesign. Any text parses or is refused with
// RequirementError; a parsed requirement is never satisfied by facts that match none of its clauses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codesign/CodeRequirement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vintrel::codesign::CodeRequirement;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto requirement = CodeRequirement::parse(text);
        if (requirement.clauses().empty()) std::abort();
        // No clause accepts a seal with no identifier, no anchor and no team unless it asks for
        // exactly those empty values.
        bool onlyEmptyValues = true;
        for (const auto& clause : requirement.clauses()) {
            if (clause.kind == CodeRequirement::Clause::Kind::releaseAnchor || !clause.value.empty()) {
                onlyEmptyValues = false;
            }
        }
        if (requirement.isSatisfiedBy({}) != onlyEmptyValues) std::abort();
    } catch (const vintrel::codesign::RequirementError&) {
    }
    return 0;
}
