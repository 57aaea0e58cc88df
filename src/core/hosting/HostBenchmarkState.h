#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// The agent's benchmark record as read from benchmark-state.json: phase, queue, running test,
// per-test results, performance index and the state of the last report.
struct HostBenchmarkState {
    // Where the benchmark suite stands; words the host does not know read as unknown.
    enum class Phase { idle, queued, running, reporting, unknown };
    // The outcome of one test; words the host does not know read as unknown.
    enum class TestStatus { passed, failed, unknown };

    // One test's latest result.
    struct TestResult {
        std::optional<std::string> label;
        TestStatus status = TestStatus::unknown;
        std::optional<std::string> reason;
        std::map<std::string, double> metrics;
        std::optional<std::string> measuredAt;
        std::optional<std::int64_t> durationMs;

        bool operator==(const TestResult&) const = default;
    };

    // The last benchmark run and whether its results reached the marketplace.
    struct LastRun {
        std::optional<std::string> runId;
        std::optional<std::string> trigger;
        std::optional<std::string> startedAt;
        std::optional<std::string> completedAt;
        std::optional<bool> reported;
        std::optional<std::string> reportError;

        bool operator==(const LastRun&) const = default;
    };

    std::int64_t schema = 0;
    Phase phase = Phase::unknown;
    std::optional<std::string> suiteVersion;
    std::vector<std::string> queuedTests;
    std::optional<std::string> runningTest;
    std::optional<std::int64_t> performanceIndex;
    std::vector<std::string> eligibleServices;
    std::map<std::string, TestResult> tests;
    std::optional<LastRun> lastRun;
    std::optional<std::string> updatedAt;

    bool operator==(const HostBenchmarkState&) const = default;

    // Decodes a parsed state file tolerantly: only a non-object top level, a missing or non-integer
    // "schema" and a missing or non-text "phase" reject it (nothing); other fields fall back one by one.
    static std::optional<HostBenchmarkState> fromJson(const nlohmann::json& json);
    // Decodes the bytes of a state file; nothing when they are not JSON or are rejected as above.
    static std::optional<HostBenchmarkState> decode(const std::string& text);
    // Encodes with the keys in the file's order; absent optional fields are left out, never null.
    nlohmann::ordered_json toJson() const;
};

// The raw value of a phase ("idle", ..., "unknown").
std::string rawValue(HostBenchmarkState::Phase phase);
// The raw value of a test status ("passed", "failed", "unknown").
std::string rawValue(HostBenchmarkState::TestStatus status);

}  // namespace vintrel
