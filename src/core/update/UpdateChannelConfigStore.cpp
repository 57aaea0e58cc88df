/*
 * Loads and saves the update channel configuration as JSON bytes under one fixed user-defaults
 * key.
 */
#include "core/update/UpdateChannelConfigStore.h"

namespace vintrel {

UpdateChannelConfig UpdateChannelConfigStore::load(const UserDefaults& defaults) const {
    if (const auto stored = defaults.data(kDefaultsKey)) {
        // A decoded configuration comes back unvalidated; validated() is a separate step.
        if (auto config = UpdateChannelConfig::decode(*stored)) return *config;
    }
    return UpdateChannelConfig{};
}

void UpdateChannelConfigStore::save(const UpdateChannelConfig& config, UserDefaults& defaults) const {
    defaults.setData(kDefaultsKey, config.encode());
}

}  // namespace vintrel
