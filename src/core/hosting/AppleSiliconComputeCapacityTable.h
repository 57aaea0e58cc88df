#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

// Chip classes read from the processor brand string, with their relative compute capacity.
struct AppleSiliconComputeCapacityTable {
    struct ChipCapacityProfile {
        std::string chipClass;                             // e.g. "M3 Max", or "AMD Ryzen 7 7840U"
        double asiEquivalentScore = 1.0;                   // a plain M1, M2 or M3 is 1.0
        std::int64_t recommendedMaxSlotsAtFullBudget = 1;  // slots at a 100 % CPU budget
        std::int64_t performanceOrientedLogicalCores = 1;  // runner threads scale from this (>= 1)
        bool matchedExactly = false;                       // false when no chip generation matched

        friend bool operator==(const ChipCapacityProfile&, const ChipCapacityProfile&) = default;
    };

    // The profile of a chip. Only brand strings beginning with "Apple" (any case) are read as
    // Apple chips; any other processor takes the estimated row under its own name ("Unknown
    // processor" when empty). The performance-core count is used instead of the logical count when given.
    static ChipCapacityProfile profile(const std::string& chipBrandString, std::int64_t logicalCPUCount,
                                       std::optional<std::int64_t> performanceLevel0LogicalCPUCount);
};

}  // namespace vintrel
