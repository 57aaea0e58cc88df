/*
 * Table-driven tests for HostComputeBudgetPolicy::resolve, which turns a chip brand string, core
 * counts, idle and in-use CPU percents, an in-use flag and an optional capacity probe into a
 * ResolvedComputeBudget. The first test checks how the chosen percent is clamped and scaled into
 * slots and runner threads. The second checks how a probe's sustained rate, compared with the
 * chip's reference rate, can lower the slot count. The last two check the chip profile copied into
 * the budget and the raw strings of BudgetKind.
 */
#include "core/hosting/HostComputeBudgetPolicy.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

using Budget = HostComputeBudgetPolicy::ResolvedComputeBudget;
using Kind = Budget::BudgetKind;

// Only the sustained rate is set, as it is the one probe field these tests vary.
std::optional<HostComputeCapacityProbeResult> probeAt(double sustainedRate) {
    HostComputeCapacityProbeResult result;
    result.sustainedReferenceOperationsPerSecond = sustainedRate;
    return result;
}

TEST(HostComputeBudgetPolicyTest, PercentThresholdsAndRounding) {
    struct Case {
        const char* name;
        const char* brand;
        std::int64_t cores;
        std::int64_t idlePercent, inUsePercent;
        bool inUse;
        std::int64_t slots, threads, appliedPercent;
    };
    // Traced with the 16-core brand: 100 % gives 4 slots and 16 threads; 40 % gives 4 x 0.4 = 1.6,
    // so 2 slots, and 16 x 0.4 = 6.4, so 6 threads; 39 % drops to 1 slot and 6.24 gives 6 threads.
    // On 8 cores, 3 % is applied as 5 % and 0.4 threads becomes 1, while 150 % is applied as 100
    // %. On 10 cores, 35 % gives 3.5, which becomes 4 threads. On 12 cores, 70 % of 3 slots is
    // 2.1, which becomes 3 slots.
    const Case cases[] = {
        {"39 % always 1 slot", "Apple M2 Max", 16, 39, 35, false, 1, 6, 39},
        {"40 % of 4 slots is 2", "Apple M2 Max", 16, 40, 35, false, 2, 6, 40},
        {"100 % keeps the table", "Apple M2 Max", 16, 100, 35, false, 4, 16, 100},
        {"in use picks its percent", "Apple M2 Max", 16, 100, 50, true, 2, 8, 50},
        {"3 % applied as 5", "Apple M2 Max", 8, 3, 35, false, 1, 1, 5},
        {"150 % applied as 100", "Apple M2 Max", 8, 150, 35, false, 2, 8, 100},
        {"35 % of 10 cores rounds 3.5 up", "Apple M4 Pro", 10, 70, 35, true, 1, 4, 35},
        {"5 % of 8 cores raised to 1 thread", "Apple M2 Max", 8, 5, 35, false, 1, 1, 5},
        {"70 % of 3 slots rounds up to 3", "Apple M2 Max", 12, 70, 35, false, 3, 8, 70},
    };
    // No probe is passed, so usedLocalProbeReference must stay false in every case.
    for (const auto& testCase : cases) {
        const auto budget = HostComputeBudgetPolicy::resolve(testCase.brand, 64, testCase.cores, testCase.idlePercent,
                                                             testCase.inUsePercent, testCase.inUse, std::nullopt);
        EXPECT_EQ(budget.effectiveMaxSlots, testCase.slots) << testCase.name;
        EXPECT_EQ(budget.effectiveRunnerThreadCount, testCase.threads) << testCase.name;
        EXPECT_EQ(budget.appliedCpuPercent, testCase.appliedPercent) << testCase.name;
        EXPECT_EQ(budget.appliedBudgetKind, testCase.inUse ? Kind::inUse : Kind::idle) << testCase.name;
        EXPECT_FALSE(budget.usedLocalProbeReference) << testCase.name;
    }
}

TEST(HostComputeBudgetPolicyTest, ProbeLowersSlowHosts) {
    // An M2 Max with 16 cores recommends 4 slots; its reference rate is 2.2 x 2,500,000 = 5,500,000.
    struct Case {
        const char* name;
        std::optional<HostComputeCapacityProbeResult> probe;
        std::int64_t slots;
        bool used;
    };
    // Against the 5,500,000 reference: 2,970,000 is 0.54 and gives 1 slot; 4,345,000 is 0.79 and
    // gives 2; 4,400,000 is 0.8 and keeps all 4. A faster host is never raised above 4, and a zero
    // or negative rate is treated as no probe.
    const Case cases[] = {
        {"no probe", std::nullopt, 4, false},
        {"zero rate ignored", probeAt(0), 4, false},
        {"negative rate ignored", probeAt(-5), 4, false},
        {"0.54 of reference", probeAt(2'970'000), 1, true},
        {"0.79 of reference", probeAt(4'345'000), 2, true},
        {"0.8 of reference", probeAt(4'400'000), 4, true},
        {"faster than reference", probeAt(16'500'000), 4, true},
    };
    for (const auto& testCase : cases) {
        const auto budget = HostComputeBudgetPolicy::resolve("Apple M2 Max", 16, 16, 100, 35, false, testCase.probe);
        EXPECT_EQ(budget.effectiveMaxSlots, testCase.slots) << testCase.name;
        EXPECT_EQ(budget.usedLocalProbeReference, testCase.used) << testCase.name;
    }
    // A one-slot chip stays at one between 0.55 and 0.8.
    EXPECT_EQ(HostComputeBudgetPolicy::resolve("Apple M1", 8, std::nullopt, 100, 35, false, probeAt(0.7 * 2'500'000.0))
                  .effectiveMaxSlots,
              1);
}

TEST(HostComputeBudgetPolicyTest, CopiesTheProfile) {
    const auto budget = HostComputeBudgetPolicy::resolve("Intel(R) Core(TM) Ultra 7", 8, std::nullopt, 70, 35, false,
                                                         std::nullopt);
    // Budget fields in order are slots, threads, kind, applied percent, chip class, score, exact
    // match and probe use. An unmatched brand keeps the whole brand string as its class, with
    // score 1.0 and no exact match; 70 % of 8 cores is 5.6, so 6 threads.
    const Budget expected{1, 6, Kind::idle, 70, "Intel(R) Core(TM) Ultra 7", 1.0, false, false};
    EXPECT_EQ(budget, expected);
    const auto m3 = HostComputeBudgetPolicy::resolve("Apple M3 Max", 16, std::nullopt, 70, 35, false, std::nullopt);
    EXPECT_EQ(m3.chipClass, "M3 Max");
    EXPECT_DOUBLE_EQ(m3.asiEquivalentScore, 2.4);
    EXPECT_TRUE(m3.matchedChipClassExactly);
}

TEST(HostComputeBudgetPolicyTest, BudgetKindRawValues) {
    // Raw values match case-sensitively, so "InUse" and the empty string map to no kind.
    EXPECT_EQ(Budget::rawValue(Kind::idle), "idle");
    EXPECT_EQ(Budget::rawValue(Kind::inUse), "inUse");
    EXPECT_EQ(Budget::budgetKindFromRawValue("idle"), Kind::idle);
    EXPECT_EQ(Budget::budgetKindFromRawValue("inUse"), Kind::inUse);
    EXPECT_EQ(Budget::budgetKindFromRawValue("InUse"), std::nullopt);
    EXPECT_EQ(Budget::budgetKindFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace vintrel
