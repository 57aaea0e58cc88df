/*
 * Turns the agent's benchmark state into interface text: table rows, a summary line, a report
 * caption and metric summaries. rows lists the known tests in table order, then any unknown ids
 * the state reports, and rowFor chooses each status by precedence: running, then queued, then the
 * recorded result, else not run. A label is taken from the state itself, then the known table,
 * then the id with underscores turned to spaces. Without a state, every known test shows as not
 * run.
 */
#include "core/hosting/HostBenchmarkPresentation.h"

#include <algorithm>
#include <cmath>

#include "core/platform/LocaleText.h"

namespace vintrel {

namespace {

using Phase = HostBenchmarkState::Phase;
using TestStatus = HostBenchmarkState::TestStatus;
using RowStatus = HostBenchmarkPresentation::RowStatus;
using Row = HostBenchmarkPresentation::Row;

// Linear search over the static table, so the returned pointer stays valid for the whole program.
const std::string* knownLabel(const std::string& id) {
    for (const auto& test : HostBenchmarkPresentation::knownTests()) {
        if (test.id == id) return &test.label;
    }
    return nullptr;
}

// Underscores become spaces before locale_text::capitalizeWords is applied.
std::string derivedLabel(std::string id) {
    std::replace(id.begin(), id.end(), '_', ' ');
    return locale_text::capitalizeWords(id);
}

// A number for people: one fraction digit below 10, none from 10 up, in the current locale.
std::string whole(double value) {
    // A non-finite value shows as an en dash.
    if (!std::isfinite(value)) return "\u2013";
    // Example: 9.46 keeps one digit (9.5 in the locale's form) and 29.97 becomes 30. When locale
    // formatting gives nothing, the rounded integer is used with no separators.
    if (auto text = locale_text::formatDecimal(value, value < 10 ? 1 : 0)) return *text;
    return std::to_string(static_cast<long long>(std::round(value)));
}

Row rowFor(const std::string& id, const HostBenchmarkState& state) {
    Row row{id, HostBenchmarkPresentation::label(id, state), RowStatus::notRun, "Not run yet"};
    // A queue list is honoured only while the phase is queued or running, so a stale list left in
    // the idle phase is ignored.
    const bool queuedOrRunning = state.phase == Phase::queued || state.phase == Phase::running;
    if (state.phase == Phase::running && state.runningTest == id) {
        row.status = RowStatus::running;
        row.detail = "Running now";
    } else if (queuedOrRunning && std::find(state.queuedTests.begin(), state.queuedTests.end(), id) != state.queuedTests.end()) {
        row.status = RowStatus::queued;
        row.detail = "Waiting to run";
    } else if (const auto it = state.tests.find(id); it != state.tests.end()) {
        const auto& result = it->second;
        if (result.status == TestStatus::passed) {
            row.status = RowStatus::passed;
            row.detail = HostBenchmarkPresentation::metricSummary(result.metrics).value_or("Passed");
        } else if (result.status == TestStatus::failed) {
            row.status = RowStatus::failed;
            row.detail = result.reason.value_or("Failed");
        }
    }
    return row;
}

}  // namespace

// notRun and any value outside the enum both give "not_run"; label below does the same with "Not
// run yet".
std::string rawValue(RowStatus status) {
    switch (status) {
        case RowStatus::passed: return "passed";
        case RowStatus::failed: return "failed";
        case RowStatus::running: return "running";
        case RowStatus::queued: return "queued";
        case RowStatus::notRun: break;
    }
    return "not_run";
}

std::string label(RowStatus status) {
    switch (status) {
        case RowStatus::passed: return "Passed";
        case RowStatus::failed: return "Failed";
        case RowStatus::running: return "Running";
        case RowStatus::queued: return "Queued";
        case RowStatus::notRun: break;
    }
    return "Not run yet";
}

const std::vector<HostBenchmarkPresentation::KnownTest>& HostBenchmarkPresentation::knownTests() {
    // The order here is the order of the rows.
    static const std::vector<KnownTest> table{
        {"scratch_disk", "Scratch storage"},
        {"ffmpeg_h264_software", "H.264 software encode"},
        {"ffmpeg_stitch", "Clip stitching"},
        {"ffmpeg_caption_burn", "Caption burn-in"},
        {"ffmpeg_audio_mix", "Audio mixing"},
        {"videotoolbox_h264", "VideoToolbox hardware encode"},
        {"remotion_runtime", "Remotion runtime"},
        {"q9_runtime", "Q9 video inference"},
    };
    return table;
}

std::vector<std::string> HostBenchmarkPresentation::allTestIDs() {
    std::vector<std::string> ids;
    for (const auto& test : knownTests()) ids.push_back(test.id);
    return ids;
}

std::vector<Row> HostBenchmarkPresentation::rows(const std::optional<HostBenchmarkState>& state) {
    std::vector<Row> result;
    if (!state) {
        for (const auto& test : knownTests()) result.push_back({test.id, test.label, RowStatus::notRun, "Not run yet"});
        return result;
    }
    std::vector<std::string> ids = allTestIDs();
    for (const auto& entry : state->tests) {  // the map is already in ascending id order
        // Unknown ids follow the known ones in ascending id order, so each id appears once.
        if (knownLabel(entry.first) == nullptr) ids.push_back(entry.first);
    }
    for (const auto& id : ids) result.push_back(rowFor(id, *state));
    return result;
}

// Built from rows, so a failed test that is now running or queued is not listed.
std::vector<std::string> HostBenchmarkPresentation::failedTestIDs(const std::optional<HostBenchmarkState>& state) {
    std::vector<std::string> ids;
    for (const auto& row : rows(state)) {
        if (row.status == RowStatus::failed) ids.push_back(row.id);
    }
    return ids;
}

std::string HostBenchmarkPresentation::summaryLine(const std::optional<HostBenchmarkState>& state) {
    if (!state) return "Waiting for first benchmark";
    // The reporting, queued and running phases take precedence over any counts.
    switch (state->phase) {
        case Phase::reporting: return "Sending benchmark results";
        case Phase::queued: return "Benchmark queued: starts when this computer is available";
        case Phase::running:
            if (state->runningTest) return "Benchmark running: " + label(*state->runningTest, *state);
            return "Benchmark running";
        case Phase::idle:
        case Phase::unknown: break;
    }
    // Only tests with a known status count. Example: 3 passed, 1 failed and 1 unknown gives "3 of
    // 4 tests passed".
    long long measured = 0;
    long long passed = 0;
    for (const auto& entry : state->tests) {
        if (entry.second.status == TestStatus::unknown) continue;
        ++measured;
        if (entry.second.status == TestStatus::passed) ++passed;
    }
    if (measured == 0) return "Waiting for first benchmark";
    const std::string counts = std::to_string(passed) + " of " + std::to_string(measured) + " test" +
                               (measured == 1 ? "" : "s") + " passed";
    // The score is added only when the state holds a performance index.
    if (!state->performanceIndex) return "Benchmark: " + counts;
    return "Benchmark: score " + std::to_string(*state->performanceIndex) + " \u00B7 " + counts;
}

std::optional<std::string> HostBenchmarkPresentation::reportCaption(const std::optional<HostBenchmarkState>& state) {
    // A caption appears only when the last run says its results were not reported.
    if (!state || !state->lastRun || state->lastRun->reported != false) return std::nullopt;
    const auto& error = state->lastRun->reportError;
    // Empty error text counts as no error.
    if (error && !error->empty()) return "Results not sent yet: " + *error;
    return "Results waiting to be sent";
}

std::optional<std::string> HostBenchmarkPresentation::metricSummary(const std::map<std::string, double>& metrics) {
    // The first metric found in the fixed order fps, write_mib_s, realtime_factor wins. Example:
    // {fps: 29.97, write_mib_s: 900} gives "30 fps".
    if (const auto it = metrics.find("fps"); it != metrics.end()) return whole(it->second) + " fps";
    if (const auto it = metrics.find("write_mib_s"); it != metrics.end()) return whole(it->second) + " MiB/s write";
    if (const auto it = metrics.find("realtime_factor"); it != metrics.end()) {
        return whole(it->second) + "\u00D7 realtime";
    }
    return std::nullopt;
}

std::string HostBenchmarkPresentation::label(const std::string& id, const HostBenchmarkState& state) {
    // An empty label from the state is ignored, so the known or derived label is used instead.
    if (const auto it = state.tests.find(id); it != state.tests.end() && it->second.label && !it->second.label->empty()) {
        return *it->second.label;
    }
    if (const auto* known = knownLabel(id)) return *known;
    return derivedLabel(id);
}

}  // namespace vintrel
