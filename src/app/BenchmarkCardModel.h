#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/HostStatusPresentation.h"
#include "core/hosting/HostBenchmarkPresentation.h"
#include "core/hosting/HostBenchmarkState.h"

namespace vintrel {

// One test row of the benchmark card.
struct BenchmarkRowModel {
    std::string id;
    std::string label;
    std::string statusLabel;  // "Passed", "Failed", ...
    std::string detail;
    std::string symbol;       // "checkmark.circle.fill", ...
    Rgba color;
    bool operator==(const BenchmarkRowModel&) const = default;

    // "<label>: <status>. <detail>", read by assistive technology as one element.
    std::string accessibleText() const { return label + ": " + statusLabel + ". " + detail; }
};

// What the benchmark card shows, recomputed from the supervisor on every change.
struct BenchmarkCardModel {
    std::string summary;
    bool busy = false;                   // a benchmark is queued or running: spinner, buttons off
    std::optional<std::string> caption;  // the reporting caption, when there is one
    std::vector<BenchmarkRowModel> failedRows;
    std::vector<BenchmarkRowModel> rows;
    bool hostRunning = false;            // online or paused
    std::vector<std::string> allTestIDs; // what "Run benchmark again" asks for
    bool operator==(const BenchmarkCardModel&) const = default;

    bool buttonsEnabled() const { return hostRunning && !busy; }
    bool showsRerunFailed() const { return !failedRows.empty(); }
    std::vector<std::string> failedTestIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : failedRows) ids.push_back(row.id);
        return ids;
    }
};

// The row's symbol and colour for a status.
BenchmarkRowModel benchmarkRowModel(const HostBenchmarkPresentation::Row& row);

// The card for the supervisor's benchmark state and lifecycle state.
BenchmarkCardModel benchmarkCardModel(const std::optional<HostBenchmarkState>& state, HostPhase phase);

}  // namespace vintrel
