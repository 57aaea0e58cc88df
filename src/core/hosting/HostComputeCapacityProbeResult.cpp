#include "core/hosting/HostComputeCapacityProbeResult.h"

#include <cmath>

#include "core/hosting/JsonFieldReader.h"

namespace vintrel {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

const nlohmann::json& requiredField(const nlohmann::json& object, const char* key) {
    return object.at(key);  // throws out_of_range (403) when the key is missing
}

}  // namespace

double HostComputeCapacityProbeResult::secondsSinceReferenceDate(Date date) {
    const auto micros = date.time_since_epoch().count() - kReferenceDateUnixSeconds * 1000000;
    return static_cast<double>(micros) / 1e6;
}

HostComputeCapacityProbeResult::Date HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(
    double seconds) {
    const double micros = std::round(seconds * 1e6);
    constexpr double kLimit = 9.0e18;  // stays inside the 64-bit microsecond range
    if (!std::isfinite(micros) || micros > kLimit || micros < -kLimit) {
        throw nlohmann::json::out_of_range::create(406, "measuredAt is outside the representable range", nullptr);
    }
    return Date{std::chrono::microseconds{static_cast<std::int64_t>(micros) + kReferenceDateUnixSeconds * 1000000}};
}

nlohmann::ordered_json HostComputeCapacityProbeResult::toJson() const {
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
    (void)json.get_ref<const nlohmann::json::object_t&>();  // throws type_error unless an object
    HostComputeCapacityProbeResult result;
    result.durationMilliseconds =
        JsonFieldReader::int64(requiredField(json, "durationMilliseconds"), "durationMilliseconds");
    result.completedOperations =
        JsonFieldReader::int64(requiredField(json, "completedOperations"), "completedOperations");
    result.peakOperationsPerSecond =
        JsonFieldReader::number(requiredField(json, "peakOperationsPerSecond"), "peakOperationsPerSecond");
    result.sustainedReferenceOperationsPerSecond = JsonFieldReader::number(
        requiredField(json, "sustainedReferenceOperationsPerSecond"), "sustainedReferenceOperationsPerSecond");
    result.sustainedLoadHaircutFraction =
        JsonFieldReader::number(requiredField(json, "sustainedLoadHaircutFraction"), "sustainedLoadHaircutFraction");
    result.measuredAt =
        dateFromSecondsSinceReferenceDate(JsonFieldReader::number(requiredField(json, "measuredAt"), "measuredAt"));
    result.chipBrandString = JsonFieldReader::string(requiredField(json, "chipBrandString"), "chipBrandString");
    return result;
}

}  // namespace vintrel
