/*
 * Tests AppleSiliconComputeCapacityTable::profile, which maps a processor brand string and core
 * counts to a chip-class row with a score, a recommended slot count and an exactness flag.
 * Matching ignores case and checks the tier word "max" before "pro". Some older Max, Pro and Ultra
 * chips share a newer generation's row. Brands not in the table keep their trimmed name with score
 * 1.0, one slot and exact false, and an empty or blank brand becomes "Unknown processor".
 */
#include "core/hosting/AppleSiliconComputeCapacityTable.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(AppleSiliconComputeCapacityTableTest, RowsAndTiers) {
    struct Case {
        const char* brand;
        std::int64_t performanceCores;
        const char* chipClass;
        double score;
        std::int64_t slots;
        bool exact;
    };
    // Within a row, slots follow the performance cores. For "M2 Max", 7 or 8 give 2, 12 gives 3,
    // and 16 or 20 give 4. For "M2 Pro", 16 still gives 3, and "M3 Pro" gives 1 from 3 to 6 cores.
    const Case cases[] = {
        {"Apple M2 Max", 8, "M2 Max", 2.2, 2, true},
        {"Apple M2 Max", 12, "M2 Max", 2.2, 3, true},
        {"Apple M2 Max", 16, "M2 Max", 2.2, 4, true},
        {"Apple M2 Max", 20, "M2 Max", 2.2, 4, true},
        {"Apple M2 Max", 7, "M2 Max", 2.2, 2, true},
        {"Apple M1 Max", 8, "M2 Max", 2.2, 2, true},
        {"Apple M3 Max", 12, "M3 Max", 2.4, 3, true},
        {"Apple M4 Max", 12, "M4 Max", 3.0, 3, true},
        {"Apple M1 Ultra", 16, "M2 Ultra", 3.2, 4, true},
        {"Apple M2 Ultra", 4, "M2 Ultra", 3.2, 2, true},
        {"Apple M3 Ultra", 24, "M3 Ultra", 3.2, 4, true},
        {"Apple M4 Ultra", 32, "M4 Ultra", 3.2, 4, true},
        {"Apple M1 Pro", 8, "M2 Pro", 1.6, 2, true},
        {"Apple M2 Pro", 12, "M2 Pro", 1.6, 3, true},
        {"Apple M2 Pro", 16, "M2 Pro", 1.6, 3, true},
        {"Apple M3 Pro", 5, "M3 Pro", 1.7, 1, true},
        {"Apple M3 Pro", 6, "M3 Pro", 1.7, 1, true},
        {"Apple M3 Pro", 3, "M3 Pro", 1.7, 1, true},
        {"Apple M4 Pro", 10, "M4 Pro", 2.0, 2, true},
        {"Apple M4", 4, "M4", 1.3, 1, true},
        {"Apple M3", 4, "M3", 1.0, 1, true},
        {"Apple M2", 4, "M2", 1.0, 1, true},
        {"Apple M1", 4, "M1", 1.0, 1, true},
        {"APPLE m3 MAX", 12, "M3 Max", 2.4, 3, true},
        {"Apple M9 Max Pro", 8, "M2 Max", 2.2, 2, true},  // tier test first: "max" before "pro"
        {"Apple Silicon", 8, "Apple Silicon (estimated)", 1.0, 1, false},
        // Other processors keep the estimated row's score and slots under their own name.
        {"Intel(R) Core(TM) Ultra 7", 8, "Intel(R) Core(TM) Ultra 7", 1.0, 1, false},
        {"AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics ", 8, "AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics", 1.0, 1,
         false},
        {"Intel(R) Xeon(R) CPU Max 9480", 56, "Intel(R) Xeon(R) CPU Max 9480", 1.0, 1, false},
        {"Raspberry Pi 5 Model B Rev 1.0", 4, "Raspberry Pi 5 Model B Rev 1.0", 1.0, 1, false},
        {"", 8, "Unknown processor", 1.0, 1, false},
        {"  ", 8, "Unknown processor", 1.0, 1, false},
    };
    for (const auto& testCase : cases) {
        // Passes 64 logical cores. The expected profile echoes the performance count given, so the
        // logical count plays no part when a performance count is present.
        const auto profile = AppleSiliconComputeCapacityTable::profile(testCase.brand, 64, testCase.performanceCores);
        const AppleSiliconComputeCapacityTable::ChipCapacityProfile expected{
            testCase.chipClass, testCase.score, testCase.slots, testCase.performanceCores, testCase.exact};
        EXPECT_EQ(profile, expected) << testCase.brand << " with " << testCase.performanceCores << " cores";
    }
}

TEST(AppleSiliconComputeCapacityTableTest, LogicalCountStandsInForMissingPerformanceCount) {
    // With no performance count, the logical count of 12 is used instead and gives the 3 slots of
    // the 12-core row.
    const auto profile = AppleSiliconComputeCapacityTable::profile("Apple M2 Max", 12, std::nullopt);
    EXPECT_EQ(profile.recommendedMaxSlotsAtFullBudget, 3);
    EXPECT_EQ(profile.performanceOrientedLogicalCores, 12);
    // A logical count of zero still reports one performance-oriented core.
    EXPECT_EQ(AppleSiliconComputeCapacityTable::profile("Apple M1", 0, std::nullopt).performanceOrientedLogicalCores, 1);
}

}  // namespace
}  // namespace vintrel
