#pragma once

#include "core/platform/UserDefaults.h"
#include "core/update/UpdateChannelConfig.h"

namespace vintrel {

// Keeps the update channel configuration as JSON in the user defaults. Stateless; validates nothing.
struct UpdateChannelConfigStore {
    static constexpr const char* kDefaultsKey = "vintrel.update.channel.config.v1";

    // The stored configuration, or the defaults when none is stored or it cannot be decoded.
    // The stored value is left as it is.
    UpdateChannelConfig load(const UserDefaults& defaults) const;

    // Stores the configuration, replacing any earlier value. Throws what encoding or the store throws;
    // the stored value is then unchanged.
    void save(const UpdateChannelConfig& config, UserDefaults& defaults) const;
};

}  // namespace vintrel
