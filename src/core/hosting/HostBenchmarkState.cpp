/*
 * Decodes the agent's benchmark state JSON into HostBenchmarkState and encodes it back. fromJson
 * rejects only on the three conditions the header lists. Every other field is read by a small
 * helper that gives nothing, an empty list or an empty map when the value has the wrong type, so
 * one damaged field never hides the rest. Integers go through integerValue, which takes signed,
 * unsigned and whole float numbers alike. toJson writes raw values back, so an unfamiliar phase or
 * status is written as "unknown".
 */
#include "core/hosting/HostBenchmarkState.h"

#include <cmath>
#include <limits>

#include "core/platform/BoundedJson.h"

namespace vintrel {

namespace {

using json = nlohmann::json;

// Both bounds are exact powers of two, so these doubles hold them exactly; the checks compare
// against them before any cast to int64, which would be undefined for a value outside the range.
constexpr double kInt64Floor = -9223372036854775808.0;  // -2^63
constexpr double kInt64Ceiling = 9223372036854775808.0;  // 2^63, first value that does not fit

// A JSON number that is a whole value inside the signed 64-bit range (1 and 1.0 alike).
std::optional<std::int64_t> integerValue(const json& value) {
    // nlohmann keeps non-negative integer literals as unsigned, so 5 takes the next branch and
    // only negative literals are read here.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Values above INT64_MAX, such as 18446744073709551615, do not fit and read as absent.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // The ceiling is excluded because 2^63 is one past INT64_MAX, while the floor -2^63 is
        // INT64_MIN and fits; 3.0 gives 3, and 3.5 or NaN give nothing.
        if (number < kInt64Floor || number >= kInt64Ceiling) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const json* value = member(object, key);
    return value == nullptr ? std::nullopt : integerValue(*value);
}

// A list whose every element is a text; one other element empties the whole list.
std::vector<std::string> textList(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return {};
    std::vector<std::string> texts;
    for (const auto& element : *value) {
        if (!element.is_string()) return {};
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

// A whole number; a finite fraction rounds half away from zero; what does not fit is absent.
std::optional<std::int64_t> roundedIndex(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (auto whole = integerValue(*value)) return whole;
    // Strings, booleans and the like are absent here; only numbers reach the rounding.
    if (!value->is_number()) return std::nullopt;
    // std::round takes halves away from zero: 812.5 gives 813 and -2.5 gives -3, while 812.0 has
    // already returned through integerValue.
    const double rounded = std::round(value->get<double>());
    // A float such as 1e19 rounds to itself and lies past the ceiling, so it reads as absent and
    // is never cast.
    if (!std::isfinite(rounded) || rounded < kInt64Floor || rounded >= kInt64Ceiling) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

HostBenchmarkState::Phase phaseFromText(const std::string& text) {
    using Phase = HostBenchmarkState::Phase;
    if (text == "idle") return Phase::idle;
    if (text == "queued") return Phase::queued;
    if (text == "running") return Phase::running;
    if (text == "reporting") return Phase::reporting;
    // Any other word, including a differently cased "Idle", becomes unknown rather than rejecting
    // the file.
    return Phase::unknown;
}

HostBenchmarkState::TestStatus statusFromText(const std::string& text) {
    using Status = HostBenchmarkState::TestStatus;
    if (text == "passed") return Status::passed;
    if (text == "failed") return Status::failed;
    return Status::unknown;
}

HostBenchmarkState::TestResult decodeResult(const json& object) {
    HostBenchmarkState::TestResult result;
    result.label = optionalText(object, "label");
    if (auto status = optionalText(object, "status")) result.status = statusFromText(*status);
    result.reason = optionalText(object, "reason");
    if (const json* metrics = member(object, "metrics"); metrics != nullptr && metrics->is_object()) {
        for (const auto& [name, number] : metrics->items()) {
            // One non-numeric metric clears the whole map, including entries already added:
            // {"fps": 60, "note": "x"} leaves no metrics at all.
            if (!number.is_number()) {
                result.metrics.clear();
                break;
            }
            result.metrics[name] = number.get<double>();
        }
    }
    result.measuredAt = optionalText(object, "measured_at");
    result.durationMs = optionalInteger(object, "duration_ms");
    return result;
}

HostBenchmarkState::LastRun decodeLastRun(const json& object) {
    HostBenchmarkState::LastRun run;
    run.trigger = optionalText(object, "trigger");
    // A reported value that is not a boolean leaves reported absent, which stays distinct from
    // false.
    if (const json* reported = member(object, "reported"); reported != nullptr && reported->is_boolean()) {
        run.reported = reported->get<bool>();
    }
    run.runId = optionalText(object, "run_id");
    run.startedAt = optionalText(object, "started_at");
    run.completedAt = optionalText(object, "completed_at");
    run.reportError = optionalText(object, "report_error");
    return run;
}

template <typename T>
void putIfPresent(nlohmann::ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace

std::string rawValue(HostBenchmarkState::Phase phase) {
    switch (phase) {
        case HostBenchmarkState::Phase::idle: return "idle";
        case HostBenchmarkState::Phase::queued: return "queued";
        case HostBenchmarkState::Phase::running: return "running";
        case HostBenchmarkState::Phase::reporting: return "reporting";
        case HostBenchmarkState::Phase::unknown: break;
    }
    return "unknown";
}

std::string rawValue(HostBenchmarkState::TestStatus status) {
    switch (status) {
        case HostBenchmarkState::TestStatus::passed: return "passed";
        case HostBenchmarkState::TestStatus::failed: return "failed";
        case HostBenchmarkState::TestStatus::unknown: break;
    }
    return "unknown";
}

std::optional<HostBenchmarkState> HostBenchmarkState::fromJson(const json& top) {
    // The three checks up to the phase are the only ones that reject the file; every later field
    // degrades on its own.
    if (!top.is_object()) return std::nullopt;
    HostBenchmarkState state;
    const auto schema = optionalInteger(top, "schema");
    if (!schema) return std::nullopt;
    state.schema = *schema;
    const json* phase = member(top, "phase");
    if (phase == nullptr || !phase->is_string()) return std::nullopt;
    // Any text is accepted here and an unfamiliar word gives Phase::unknown, while a non-text
    // phase rejects the whole file.
    state.phase = phaseFromText(phase->get<std::string>());

    state.suiteVersion = optionalText(top, "suite_version");
    state.queuedTests = textList(top, "queued_tests");
    state.runningTest = optionalText(top, "running_test");
    state.performanceIndex = roundedIndex(top, "performance_index");
    state.eligibleServices = textList(top, "eligible_services");
    // A tests value that is missing or not an object leaves the map empty rather than rejecting
    // the state.
    if (const json* tests = member(top, "tests"); tests != nullptr && tests->is_object()) {
        for (const auto& [id, entry] : tests->items()) {
            if (!entry.is_object()) {  // one unusable entry empties the whole map
                state.tests.clear();
                break;
            }
            state.tests[id] = decodeResult(entry);
        }
    }
    if (const json* lastRun = member(top, "last_run"); lastRun != nullptr && lastRun->is_object()) {
        state.lastRun = decodeLastRun(*lastRun);
    }
    state.updatedAt = optionalText(top, "updated_at");
    return state;
}

std::optional<HostBenchmarkState> HostBenchmarkState::decode(const std::string& text) {
    const json parsed = bounded_json::parse(text);
    // A discarded parse result means the text could not be read as JSON; anything else is judged
    // by fromJson.
    if (parsed.is_discarded()) return std::nullopt;
    return fromJson(parsed);
}

nlohmann::ordered_json HostBenchmarkState::toJson() const {
    nlohmann::ordered_json object;
    object["schema"] = schema;
    object["phase"] = rawValue(phase);
    // tests, metrics, queued_tests and eligible_services are always written, as {} or [] when
    // empty, while optional scalars are left out. std::map puts test ids and metric names in
    // ascending order.
    object["tests"] = nlohmann::ordered_json::object();
    for (const auto& [id, result] : tests) {
        nlohmann::ordered_json entry;
        putIfPresent(entry, "label", result.label);
        entry["status"] = rawValue(result.status);
        putIfPresent(entry, "reason", result.reason);
        entry["metrics"] = nlohmann::ordered_json::object();
        for (const auto& [name, value] : result.metrics) entry["metrics"][name] = value;
        putIfPresent(entry, "measured_at", result.measuredAt);
        putIfPresent(entry, "duration_ms", result.durationMs);
        object["tests"][id] = std::move(entry);
    }
    putIfPresent(object, "suite_version", suiteVersion);
    object["queued_tests"] = queuedTests;
    putIfPresent(object, "running_test", runningTest);
    putIfPresent(object, "performance_index", performanceIndex);
    object["eligible_services"] = eligibleServices;
    if (lastRun) {
        nlohmann::ordered_json run = nlohmann::ordered_json::object();
        putIfPresent(run, "trigger", lastRun->trigger);
        // reported is an optional bool, so an absent value is left out instead of being written as
        // false.
        putIfPresent(run, "reported", lastRun->reported);
        putIfPresent(run, "run_id", lastRun->runId);
        putIfPresent(run, "started_at", lastRun->startedAt);
        putIfPresent(run, "completed_at", lastRun->completedAt);
        putIfPresent(run, "report_error", lastRun->reportError);
        object["last_run"] = std::move(run);
    }
    putIfPresent(object, "updated_at", updatedAt);
    return object;
}

}  // namespace vintrel
