#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/hosting/HostBenchmarkState.h"

namespace vintrel {

// Turns the agent's benchmark state into what people read: rows, a summary line and a caption.
// Pure functions of the state passed in; an absent state means no usable state file yet.
struct HostBenchmarkPresentation {
    HostBenchmarkPresentation() = delete;

    // One known test: the agent's id and its display label.
    struct KnownTest {
        std::string id;
        std::string label;
    };

    // How a row's test stands; rawValue() reaches the browser page, label() is the human text.
    enum class RowStatus { passed, failed, running, queued, notRun };

    // One line of the benchmark table.
    struct Row {
        std::string id;
        std::string label;
        RowStatus status = RowStatus::notRun;
        std::string detail;
        bool operator==(const Row&) const = default;
    };

    // The eight tests of the suite in display order.
    static const std::vector<KnownTest>& knownTests();
    // The eight known ids in display order (what "run all again" sends).
    static std::vector<std::string> allTestIDs();
    // The known tests first, then the state's other result ids in ascending order.
    static std::vector<Row> rows(const std::optional<HostBenchmarkState>& state);
    // The ids of the failed rows, in row order.
    static std::vector<std::string> failedTestIDs(const std::optional<HostBenchmarkState>& state);
    // One sentence about the whole suite ("Benchmark: score 812 · 7 of 8 tests passed").
    static std::string summaryLine(const std::optional<HostBenchmarkState>& state);
    // A note when the last run's results were not sent; nothing otherwise.
    static std::optional<std::string> reportCaption(const std::optional<HostBenchmarkState>& state);
    // The one metric worth showing (fps, then write speed, then realtime factor), or nothing.
    static std::optional<std::string> metricSummary(const std::map<std::string, double>& metrics);
    // The result's own label, else the known label, else the id with words capitalised.
    static std::string label(const std::string& id, const HostBenchmarkState& state);
};

// "passed", "failed", "running", "queued" or "not_run".
std::string rawValue(HostBenchmarkPresentation::RowStatus status);
// "Passed", "Failed", "Running", "Queued" or "Not run yet".
std::string label(HostBenchmarkPresentation::RowStatus status);

}  // namespace vintrel
