// libFuzzer target: the semantic version parser and its precedence. The input is split at its first
// NUL byte into two version texts whose order must be consistent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/SemanticVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vintrel::SemanticVersion;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view first = input.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    SemanticVersion::validIdentifiers(first, true);
    SemanticVersion::validIdentifiers(first, false);
    const auto a = SemanticVersion::parse(first);
    const auto b = SemanticVersion::parse(second);
    if (a) {
        if (!(*a == *a) || *a < *a) std::abort();
        // The build part never matters: the text without it parses to an equal version.
        const auto withoutBuild = SemanticVersion::parse(first.substr(0, first.find('+')));
        if (!withoutBuild || !(*withoutBuild == *a)) std::abort();
    }
    if (a && b) {
        const bool less = *a < *b;
        const bool greater = *b < *a;
        if (less && greater) std::abort();
        if ((*a == *b) != (!less && !greater)) std::abort();
        if ((*a <= *b) != !greater || (*a >= *b) != !less) std::abort();
    }
    return 0;
}
