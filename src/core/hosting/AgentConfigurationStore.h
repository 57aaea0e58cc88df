#pragma once

#include "core/hosting/AgentConfiguration.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// Keeps one AgentConfiguration as a JSON document in the user defaults.
struct AgentConfigurationStore {
    static constexpr const char* kDefaultsKey = "vintrel.agent.configuration.v1";

    // The stored configuration (leniently decoded, not validated); the default configuration when
    // nothing usable is stored. The stored bytes are left as they are.
    AgentConfiguration load(const UserDefaults& defaults) const;
    // Stores the configuration, replacing any earlier one. Throws the encoder's error
    // (nlohmann::json::exception) or the store's SystemError; nothing is written then.
    void save(const AgentConfiguration& configuration, UserDefaults& defaults) const;
};

}  // namespace vintrel
