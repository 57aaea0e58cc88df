/*
 * Derives the agent's free-disk, scratch and cache budgets from the operator's allocation after
 * clamping it into the snapshot's range.
 */
#include "core/hosting/HostStorageBudgetPolicy.h"

#include <algorithm>
#include <cmath>

namespace vintrel {

std::int64_t HostStorageBudgetPolicy::clampedAllocation(std::int64_t allocatedWorkStorageGB,
                                                        const HostStorageCapacitySnapshot& snapshot) {
    const std::int64_t minimum = snapshot.recommendedMinimumWorkAllocationGB;
    // With minimum 20 and maximum 10 the range collapses to [20, 20], so any allocation becomes
    // 20.
    const std::int64_t maximum = std::max(minimum, snapshot.recommendedMaximumWorkAllocationGB);
    // Raised to the minimum first, then lowered to the maximum (which is never below the minimum).
    return std::min(std::max(allocatedWorkStorageGB, minimum), maximum);
}

HostStorageBudgetPolicy::DerivedAgentStorageBudgets HostStorageBudgetPolicy::deriveAgentBudgets(
    std::int64_t allocatedWorkStorageGB, const HostStorageCapacitySnapshot& snapshot) {
    const std::int64_t allocation = clampedAllocation(allocatedWorkStorageGB, snapshot);
    // Scratch is 60% rounded to nearest, at least 2, and cache is the rest, at least 1. An
    // allocation of 50 gives 30 and 20; 21 gives 13 and 8.
    const std::int64_t scratch = std::max<std::int64_t>(2, std::llround(0.6 * static_cast<double>(allocation)));
    const std::int64_t cache = std::max<std::int64_t>(1, allocation - scratch);
    return DerivedAgentStorageBudgets{snapshot.recommendedSystemReserveGB, scratch, cache};
}

}  // namespace vintrel
