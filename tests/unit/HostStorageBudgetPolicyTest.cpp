/*
 * Checks how HostStorageBudgetPolicy::deriveAgentBudgets clamps an allocation into a snapshot's
 * work range and splits it into two budgets, while the first field repeats the snapshot's reserve.
 */
#include "core/hosting/HostStorageBudgetPolicy.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

// With the 20 to 160 range, 100 splits into 60 and 40, and 3 is raised to 20, giving 12 and 8. 500
// is lowered to 160, giving 96 and 64, and 23 gives 13.8, rounded to 14, leaving 9.
TEST(HostStorageBudgetPolicyTest, SplitsTheClampedAllocation) {
    using Budgets = HostStorageBudgetPolicy::DerivedAgentStorageBudgets;
    const HostStorageCapacitySnapshot volume{494.4, 200.0, 40, 20, 160};
    struct Case {
        const char* name;
        std::int64_t allocation;
        HostStorageCapacitySnapshot snapshot;
        Budgets expected;
    };
    const Case cases[] = {
        {"inside the range", 100, volume, {40, 60, 40}},
        {"raised to the minimum", 3, volume, {40, 12, 8}},
        {"lowered to the maximum", 500, volume, {40, 96, 64}},
        {"maximum below minimum", 5, {10.0, 5.0, 15, 3, 2}, {15, 2, 1}},
        {"scratch rounds to the nearest GB", 23, {0, 0, 15, 20, 160}, {15, 14, 9}},
        {"scratch rounds down below a half", 22, {0, 0, 15, 20, 160}, {15, 13, 9}},
        {"cache never below 1", 2, {0, 0, 15, 1, 2}, {15, 2, 1}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(HostStorageBudgetPolicy::deriveAgentBudgets(testCase.allocation, testCase.snapshot), testCase.expected)
            << testCase.name;
    }
}

}  // namespace
}  // namespace vintrel
