/*
 * Derives the agent's compute budget from the chip's table profile, the operator's idle or in-use
 * CPU percent and an optional probe result. The profile's slot count is first lowered when the
 * probe measured the host well below its chip class, then scaled by the clamped percent. The
 * runner thread count scales the profile's performance cores by the same percent.
 */
#include "core/hosting/HostComputeBudgetPolicy.h"

#include <algorithm>
#include <cmath>

#include "core/hosting/AppleSiliconComputeCapacityTable.h"

namespace vintrel {

using BudgetKind = HostComputeBudgetPolicy::ResolvedComputeBudget::BudgetKind;

std::string HostComputeBudgetPolicy::ResolvedComputeBudget::rawValue(BudgetKind kind) {
    return kind == BudgetKind::inUse ? "inUse" : "idle";
}

std::optional<BudgetKind> HostComputeBudgetPolicy::ResolvedComputeBudget::budgetKindFromRawValue(
    const std::string& rawValue) {
    if (rawValue == "idle") return BudgetKind::idle;
    if (rawValue == "inUse") return BudgetKind::inUse;
    return std::nullopt;
}

HostComputeBudgetPolicy::ResolvedComputeBudget HostComputeBudgetPolicy::resolve(
    const std::string& chipBrandString, std::int64_t logicalCPUCount,
    std::optional<std::int64_t> performanceLevel0LogicalCPUCount, std::int64_t maxCpuPercentWhenIdle,
    std::int64_t maxCpuPercentWhenInUse, bool userIsActivelyUsingMac,
    const std::optional<HostComputeCapacityProbeResult>& probe) {
    const auto profile =
        AppleSiliconComputeCapacityTable::profile(chipBrandString, logicalCPUCount, performanceLevel0LogicalCPUCount);

    ResolvedComputeBudget budget;
    budget.appliedBudgetKind = userIsActivelyUsingMac ? BudgetKind::inUse : BudgetKind::idle;
    const std::int64_t rawPercent = userIsActivelyUsingMac ? maxCpuPercentWhenInUse : maxCpuPercentWhenIdle;
    // Out-of-range settings are clamped before the fraction is taken: 0 becomes 5 and 150 becomes
    // 100.
    budget.appliedCpuPercent = std::clamp<std::int64_t>(rawPercent, 5, 100);
    const double fraction = static_cast<double>(budget.appliedCpuPercent) / 100.0;

    std::int64_t slots = profile.recommendedMaxSlotsAtFullBudget;
    // For a chip with score 1.0, 2,500,000 per second is expected, so a measured 1,500,000 gives a
    // ratio of 0.6 and caps slots at 2. Below 0.55 the host gets 1 slot, and from 0.8 up the table
    // count stays.
    if (probe && probe->sustainedReferenceOperationsPerSecond > 0) {
        const double ratio = probe->sustainedReferenceOperationsPerSecond /
                             (profile.asiEquivalentScore * kReferenceOperationsPerSecondPerScore);
        budget.usedLocalProbeReference = true;
        if (ratio < 0.55) {
            slots = 1;
        } else if (ratio < 0.8) {
            slots = slots >= 2 ? 2 : 1;
        }
    }

    // This test uses the unclamped percent; below 40 the host runs a single slot whatever the
    // chip.
    if (rawPercent < 40) {
        budget.effectiveMaxSlots = 1;
    } else {
        // 4 slots at 60% give ceil(2.4) = 3; the result never exceeds the slot count nor drops
        // below 1.
        const auto scaled = static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(slots)));
        budget.effectiveMaxSlots = std::max<std::int64_t>(1, std::min(slots, scaled));
    }
    // 8 performance cores at 50% give 4 threads; at 5%, llround(0.4) is 0, which is raised to 1.
    budget.effectiveRunnerThreadCount = std::max<std::int64_t>(
        1, std::llround(fraction * static_cast<double>(profile.performanceOrientedLogicalCores)));

    budget.chipClass = profile.chipClass;
    budget.asiEquivalentScore = profile.asiEquivalentScore;
    budget.matchedChipClassExactly = profile.matchedExactly;
    return budget;
}

}  // namespace vintrel
