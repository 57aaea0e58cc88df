/*
 * Reads a processor brand string and core counts into a chip class with a relative capacity score
 * and a recommended slot count. profile lowercases the brand and sends any name not starting with
 * "apple" to the estimated row under its own trimmed name. For Apple names it picks a tier from
 * "ultra", "max" or "pro" and a generation from "m4" to "m1", then looks the pair up in fixed
 * rows.
 */
#include "core/hosting/AppleSiliconComputeCapacityTable.h"

#include <algorithm>
#include <cctype>

namespace vintrel {

namespace {

enum class Tier { ultra, max, pro, plain };

std::string lowercased(const std::string& text) {
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string trimmedName(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

AppleSiliconComputeCapacityTable::ChipCapacityProfile AppleSiliconComputeCapacityTable::profile(
    const std::string& chipBrandString, std::int64_t logicalCPUCount,
    std::optional<std::int64_t> performanceLevel0LogicalCPUCount) {
    // n keeps the raw count, which may be zero or negative, for the slot thresholds. cores clamps
    // it to at least 1 for the divisions and for the profile.
    const std::int64_t n = performanceLevel0LogicalCPUCount.value_or(logicalCPUCount);
    const std::int64_t cores = std::max<std::int64_t>(1, n);
    const std::string brand = lowercased(chipBrandString);

    ChipCapacityProfile estimated{"Apple Silicon (estimated)", 1.0, 1, cores, false};
    // Other vendors' names contain "ultra", "max", "pro" or "m2" too; they are not Apple chips. Their
    // class is the processor's own name, still scored as the estimated row.
    if (brand.rfind("apple", 0) != 0) {
        estimated.chipClass = trimmedName(chipBrandString);
        if (estimated.chipClass.empty()) estimated.chipClass = "Unknown processor";
        return estimated;
    }

    // The words are tested in the order ultra, max, pro, so a name containing several takes the
    // first one found; a name with none of them is plain.
    const Tier tier = contains(brand, "ultra") ? Tier::ultra
                      : contains(brand, "max") ? Tier::max
                      : contains(brand, "pro") ? Tier::pro
                                               : Tier::plain;
    // m4 and m3 are tested before the tier fallback. Generation 0 remains only for a plain chip
    // naming none of m1 to m4, and such a chip ends on the estimated row.
    int generation = 0;
    if (contains(brand, "m4")) {
        generation = 4;
    } else if (contains(brand, "m3")) {
        generation = 3;
    } else if (tier != Tier::plain) {
        generation = 2;  // an M1 Ultra, Max or Pro is read as its M2 counterpart
    } else if (contains(brand, "m2")) {
        generation = 2;
    } else if (contains(brand, "m1")) {
        generation = 1;
    }

    // Example: n = 12 gives min(3, 4) = 3 large-chip slots and min(3, 3) = 3 pro slots; n = 6
    // gives 2 and 1; n = 3 gives 2 and 1.
    const std::int64_t largeChipSlots = n > 7 ? std::min<std::int64_t>(cores / 4, 4) : 2;
    const std::int64_t proChipSlots = n >= 4 ? std::min<std::int64_t>(cores / 4, 3) : 1;
    // Every table row is marked matchedExactly and carries the clamped core count.
    const auto row = [&](const char* chipClass, double score, std::int64_t slots) {
        return ChipCapacityProfile{chipClass, score, slots, cores, true};
    };

    switch (tier) {
        case Tier::ultra:
            // Every Ultra generation scores 3.2; only the name differs.
            return row(generation == 4 ? "M4 Ultra" : generation == 3 ? "M3 Ultra" : "M2 Ultra", 3.2,
                       largeChipSlots);
        case Tier::max:
            if (generation == 4) return row("M4 Max", 3.0, largeChipSlots);
            if (generation == 3) return row("M3 Max", 2.4, largeChipSlots);
            return row("M2 Max", 2.2, largeChipSlots);
        case Tier::pro:
            if (generation == 4) return row("M4 Pro", 2.0, proChipSlots);
            if (generation == 3) return row("M3 Pro", 1.7, proChipSlots);
            return row("M2 Pro", 1.6, proChipSlots);
        case Tier::plain:
            break;
    }
    // Plain chips always get one slot, and only M4 scores above 1.0.
    switch (generation) {
        case 4: return row("M4", 1.3, 1);
        case 3: return row("M3", 1.0, 1);
        case 2: return row("M2", 1.0, 1);
        case 1: return row("M1", 1.0, 1);
        default: return estimated;
    }
}

}  // namespace vintrel
