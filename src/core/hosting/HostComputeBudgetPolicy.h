#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/hosting/HostComputeCapacityProbeResult.h"

namespace vintrel {

// Turns the chip, its topology, the operator's CPU percents and an optional measured capacity
// into the agent's slot and runner-thread counts.
struct HostComputeBudgetPolicy {
    // The compute budget in force.
    struct ResolvedComputeBudget {
        // Which of the two CPU percents was applied; the raw value appears in the start log line.
        enum class BudgetKind { idle, inUse };

        std::int64_t effectiveMaxSlots = 1;
        std::int64_t effectiveRunnerThreadCount = 1;
        BudgetKind appliedBudgetKind = BudgetKind::idle;
        std::int64_t appliedCpuPercent = 5;  // after clamping into [5, 100]
        std::string chipClass;
        double asiEquivalentScore = 1.0;
        bool usedLocalProbeReference = false;  // a stored probe result took part
        bool matchedChipClassExactly = false;

        // "idle" or "inUse".
        static std::string rawValue(BudgetKind kind);
        // The kind of a raw value; nothing for any other text.
        static std::optional<BudgetKind> budgetKindFromRawValue(const std::string& rawValue);

        friend bool operator==(const ResolvedComputeBudget&, const ResolvedComputeBudget&) = default;
    };

    // The expected sustained probe rate of a chip whose score is 1.0 (steps per second).
    static constexpr double kReferenceOperationsPerSecondPerScore = 2'500'000.0;

    // The budget for the given chip and presence; a probe with a positive sustained rate lowers the
    // slot count of a host that measures slower than its chip class.
    static ResolvedComputeBudget resolve(const std::string& chipBrandString, std::int64_t logicalCPUCount,
                                         std::optional<std::int64_t> performanceLevel0LogicalCPUCount,
                                         std::int64_t maxCpuPercentWhenIdle, std::int64_t maxCpuPercentWhenInUse,
                                         bool userIsActivelyUsingMac,
                                         const std::optional<HostComputeCapacityProbeResult>& probe);
};

}  // namespace vintrel
