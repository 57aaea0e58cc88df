#pragma once

#include <optional>

#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// Keeps the last capacity-probe result as a JSON document in the user defaults.
struct HostComputeCapacityProbeStore {
    static constexpr const char* kDefaultsKey = "vintrel.host.compute.capacity.probe.v1";

    // The stored result; nothing when none is stored or it cannot be decoded.
    std::optional<HostComputeCapacityProbeResult> load(const UserDefaults& defaults) const;
    // Stores the result, replacing any earlier one. Throws the encoder's error
    // (nlohmann::json::exception) or the store's SystemError; nothing is written then.
    void save(const HostComputeCapacityProbeResult& result, UserDefaults& defaults) const;
};

}  // namespace vintrel
