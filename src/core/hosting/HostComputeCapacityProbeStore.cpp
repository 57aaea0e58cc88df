/*
 * Loads and saves the last probe result as JSON text under one user-defaults key, and treats any
 * decode failure on load as no stored result.
 */
#include "core/hosting/HostComputeCapacityProbeStore.h"

#include "core/platform/BoundedJson.h"
#include "core/platform/DecodingError.h"

namespace vintrel {

std::optional<HostComputeCapacityProbeResult> HostComputeCapacityProbeStore::load(const UserDefaults& defaults) const {
    const auto stored = defaults.data(kDefaultsKey);
    if (!stored) {
        return std::nullopt;
    }
    try {
        return HostComputeCapacityProbeResult::fromJson(bounded_json::parse(*stored));
    } catch (const nlohmann::json::exception&) {  // not JSON
        return std::nullopt;
    } catch (const DecodingError&) {  // JSON of another shape
        return std::nullopt;
    }
}

void HostComputeCapacityProbeStore::save(const HostComputeCapacityProbeResult& result, UserDefaults& defaults) const {
    const std::string text = result.toJson().dump();
    defaults.setData(kDefaultsKey, Bytes(text.begin(), text.end()));
}

}  // namespace vintrel
