#pragma once

#include <cstdint>

#include "core/hosting/HostStorageCapacitySnapshot.h"

namespace vintrel {

// Turns the operator's work-storage allocation into the agent's disk budgets.
struct HostStorageBudgetPolicy {
    // The agent's disk budgets in GB (2^30 bytes); copied into the configuration fields of the same names.
    struct DerivedAgentStorageBudgets {
        std::int64_t minimumFreeDiskGB = 0;
        std::int64_t maxScratchGB = 0;
        std::int64_t maxCacheGB = 0;

        friend bool operator==(const DerivedAgentStorageBudgets&, const DerivedAgentStorageBudgets&) = default;
    };

    // The allocation clamped into the snapshot's range [minimum, max(minimum, maximum)].
    static std::int64_t clampedAllocation(std::int64_t allocatedWorkStorageGB,
                                          const HostStorageCapacitySnapshot& snapshot);

    // Splits the clamped allocation 60/40 into scratch and cache; the free-disk minimum is the
    // snapshot's system reserve.
    static DerivedAgentStorageBudgets deriveAgentBudgets(std::int64_t allocatedWorkStorageGB,
                                                         const HostStorageCapacitySnapshot& snapshot);
};

}  // namespace vintrel
