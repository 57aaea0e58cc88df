/*
 * Reads and writes the host configuration as JSON under one user-defaults key; load falls back to
 * this host's default configuration when nothing is stored, the bytes are not JSON, or the JSON
 * has another shape.
 */
#include "core/hosting/AgentConfigurationStore.h"

#include "core/platform/BoundedJson.h"
#include "core/platform/DecodingError.h"

namespace vintrel {

AgentConfiguration AgentConfigurationStore::load(const UserDefaults& defaults) const {
    const auto stored = defaults.data(kDefaultsKey);
    if (!stored) {
        return AgentConfiguration();
    }
    try {
        // The parse is bounded; fromJson fills absent or null keys from the defaults, so only
        // wrong types throw.
        return AgentConfiguration::fromJson(bounded_json::parse(*stored));
    } catch (const nlohmann::json::exception&) {  // not JSON
        return AgentConfiguration();
    } catch (const DecodingError&) {  // JSON of another shape
        return AgentConfiguration();
    }
}

void AgentConfigurationStore::save(const AgentConfiguration& configuration, UserDefaults& defaults) const {
    const std::string text = configuration.toJson().dump();
    defaults.setData(kDefaultsKey, Bytes(text.begin(), text.end()));
}

}  // namespace vintrel
