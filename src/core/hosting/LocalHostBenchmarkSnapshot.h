#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hosting/HostBenchmarkState.h"

namespace vintrel {

// The benchmark block of the browser page's status record.
struct LocalHostBenchmarkSnapshot {
    // One row of the page's benchmark table.
    struct TestRow {
        std::string id;
        std::string label;
        std::string status;       // the row status's raw value (also the page's style class)
        std::string statusLabel;  // the row status's human text
        std::string detail;
        bool operator==(const TestRow&) const = default;
    };

    std::string summary;
    std::string phase;  // the state's phase raw value, or "none" without a state
    std::optional<std::string> caption;
    std::vector<TestRow> tests;
    std::vector<std::string> failedTests;
    bool canRerun = false;

    bool operator==(const LocalHostBenchmarkSnapshot&) const = default;

    LocalHostBenchmarkSnapshot() = default;
    // Builds the block from the supervisor's benchmark state; hostRunning becomes canRerun unchanged.
    LocalHostBenchmarkSnapshot(const std::optional<HostBenchmarkState>& state, bool hostRunning);

    // The keys in field order; "caption" is left out when absent (never null).
    nlohmann::ordered_json toJson() const;
    // Requires every key but "caption"; throws nlohmann::json::exception otherwise.
    static LocalHostBenchmarkSnapshot fromJson(const nlohmann::json& json);
};

}  // namespace vintrel
