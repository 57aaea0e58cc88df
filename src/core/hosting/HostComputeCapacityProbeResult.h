#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vintrel {

// One measurement of the host's compute capacity. Stored as a JSON object whose keys are the
// field names; measuredAt is written as seconds (with fraction) since 2001-01-01 00:00:00 UTC.
struct HostComputeCapacityProbeResult {
    // Microsecond precision so that the instant survives the JSON seconds form unchanged.
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    std::int64_t durationMilliseconds = 0;  // the probe duration actually used
    std::int64_t completedOperations = 0;   // mixing steps of all workers together
    double peakOperationsPerSecond = 0;
    double sustainedReferenceOperationsPerSecond = 0;
    double sustainedLoadHaircutFraction = 0;
    Date measuredAt{};
    std::string chipBrandString;

    // The JSON object with all seven keys in field order.
    nlohmann::ordered_json toJson() const;
    // Decodes an object holding all seven keys; a missing or null key or a wrong type throws DecodingError.
    static HostComputeCapacityProbeResult fromJson(const nlohmann::json& json);

    // Seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored form.
    static double secondsSinceReferenceDate(Date date);
    // The instant of a reference-date seconds value, rounded to the nearest microsecond.
    static Date dateFromSecondsSinceReferenceDate(double seconds);

    friend bool operator==(const HostComputeCapacityProbeResult&, const HostComputeCapacityProbeResult&) = default;
};

}  // namespace vintrel
