/*
 * Converts a capacity-probe result to and from its stored JSON object, with measuredAt written as
 * seconds since the reference date. toJson and fromJson go through the two date helpers, and Date
 * holds whole microseconds while reading rounds back to the nearest microsecond, so an instant
 * that is written and read back comes out unchanged.
 */
#include "core/hosting/HostComputeCapacityProbeResult.h"

#include <cmath>

#include "core/platform/JsonFields.h"

namespace vintrel {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

}  // namespace

double HostComputeCapacityProbeResult::secondsSinceReferenceDate(Date date) {
    // The count is microseconds since the Unix epoch, and the offset is removed before dividing.
    // For example, a Unix instant of 978307201.5 s gives 1500000 microseconds and so 1.5.
    const auto micros = date.time_since_epoch().count() - kReferenceDateUnixSeconds * 1000000;
    return static_cast<double>(micros) / 1e6;
}

HostComputeCapacityProbeResult::Date HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(
    double seconds) {
    const double micros = std::round(seconds * 1e6);
    constexpr double kLimit = 9.0e18;  // stays inside the 64-bit microsecond range
    // NaN, infinities and anything past about 9e18 microseconds are refused before the int64 cast.
    // The out_of_range thrown is a nlohmann::json exception, so the store's load treats it like
    // unreadable JSON.
    if (!std::isfinite(micros) || micros > kLimit || micros < -kLimit) {
        throw nlohmann::json::out_of_range::create(406, "measuredAt is outside the representable range", nullptr);
    }
    return Date{std::chrono::microseconds{static_cast<std::int64_t>(micros) + kReferenceDateUnixSeconds * 1000000}};
}

nlohmann::ordered_json HostComputeCapacityProbeResult::toJson() const {
    // ordered_json keeps insertion order, so the dumped keys follow field order.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["durationMilliseconds"] = durationMilliseconds;
    json["completedOperations"] = completedOperations;
    json["peakOperationsPerSecond"] = peakOperationsPerSecond;
    json["sustainedReferenceOperationsPerSecond"] = sustainedReferenceOperationsPerSecond;
    json["sustainedLoadHaircutFraction"] = sustainedLoadHaircutFraction;
    json["measuredAt"] = secondsSinceReferenceDate(measuredAt);
    json["chipBrandString"] = chipBrandString;
    return json;
}

HostComputeCapacityProbeResult HostComputeCapacityProbeResult::fromJson(const nlohmann::json& json) {
    const JsonFields fields(json, JsonFields::Keys::exact);  // throws DecodingError unless an object
    HostComputeCapacityProbeResult result;
    result.durationMilliseconds = fields.integer("durationMilliseconds");
    result.completedOperations = fields.integer("completedOperations");
    result.peakOperationsPerSecond = fields.number("peakOperationsPerSecond");
    result.sustainedReferenceOperationsPerSecond = fields.number("sustainedReferenceOperationsPerSecond");
    result.sustainedLoadHaircutFraction = fields.number("sustainedLoadHaircutFraction");
    result.measuredAt = dateFromSecondsSinceReferenceDate(fields.number("measuredAt"));
    result.chipBrandString = fields.string("chipBrandString");
    return result;
}

}  // namespace vintrel
