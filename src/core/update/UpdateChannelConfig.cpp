/*
 * Holds the update feed URL, channel and running version. It reads them from bounded JSON, where
 * absent or null keys keep their defaults, and writes them back as compact JSON with every '/'
 * escaped. validated checks that the feed is secure and the version parses, throwing
 * UpdateChannelError otherwise.
 */
#include "core/update/UpdateChannelConfig.h"

#include "BuildSettings.h"
#include "core/platform/BoundedJson.h"
#include "core/update/SemanticVersion.h"
#include "core/update/UpdateURLRules.h"

namespace vintrel {

namespace {

// A key that is missing or null takes the default; any other value must have the right type.
template <typename T, typename Read>
bool readOptional(const nlohmann::json& object, const char* key, T& field, Read read) {
    const auto found = object.find(key);
    // An absent or null key leaves the field at its default. A present value of the wrong type
    // makes the read function return false.
    if (found == object.end() || found->is_null()) return true;
    return read(*found, field);
}

bool readString(const nlohmann::json& value, std::string& field) {
    if (!value.is_string()) return false;
    field = value.get<std::string>();
    return true;
}

}  // namespace

std::string_view UpdateChannelConfig::rawValue(Channel channel) {
    return channel == Channel::beta ? "beta" : "stable";
}

std::optional<UpdateChannelConfig::Channel> UpdateChannelConfig::channelFromRawValue(std::string_view raw) {
    // Linear search over allChannels, so a raw value matches only the exact lower-case text that
    // rawValue gives; "Beta" yields nothing.
    for (const Channel channel : allChannels) {
        if (rawValue(channel) == raw) return channel;
    }
    return std::nullopt;
}

std::string UpdateChannelConfig::UpdateChannelError::localizedDescription() const {
    switch (code_) {
        case Code::invalidFeedURL:
            return "Enter a valid HTTPS update feed URL.";
        case Code::invalidCurrentVersion:
            return "The running host version must be a valid semantic version such as 0.2.0.";
    }
    // Reached only for a code value outside the enumerated cases, and it yields an empty
    // description.
    return {};
}

std::string UpdateChannelConfig::defaultFeedURL() {
    return std::string(build::kDefaultUpdateFeedOrigin) + "/vintrel-host/appcast.json";
}

UpdateChannelConfig UpdateChannelConfig::validated() const {
    if (!update_url::isSecureURL(feedURL)) throw UpdateChannelError(UpdateChannelError::Code::invalidFeedURL);
    // Only the version's syntax is checked here, not how it compares to any other version.
    if (!SemanticVersion::parse(currentVersion)) {
        throw UpdateChannelError(UpdateChannelError::Code::invalidCurrentVersion);
    }
    return *this;
}

std::optional<UpdateChannelConfig> UpdateChannelConfig::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    UpdateChannelConfig config;
    // The && chain stops at the first bad field, and keys other than these three are ignored.
    const bool ok = readOptional(json, "feedURL", config.feedURL, readString) &&
                    readOptional(json, "channel", config.channel,
                                 [](const nlohmann::json& value, Channel& field) {
                                     if (!value.is_string()) return false;
                                     const auto channel = channelFromRawValue(value.get_ref<const std::string&>());
                                     if (!channel) return false;
                                     field = *channel;
                                     return true;
                                 }) &&
                    readOptional(json, "currentVersion", config.currentVersion, readString);
    if (!ok) return std::nullopt;
    return config;
}

std::optional<UpdateChannelConfig> UpdateChannelConfig::decode(const Bytes& bytes) {
    const auto json = bounded_json::parse(bytes);
    // A discarded parse result and a non-object document both give nullopt.
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

nlohmann::ordered_json UpdateChannelConfig::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["feedURL"] = feedURL;
    json["channel"] = std::string(rawValue(channel));
    json["currentVersion"] = currentVersion;
    return json;
}

Bytes UpdateChannelConfig::encode() const {
    // The platform's default encoder escapes "/" inside strings; compact output has "/" nowhere else,
    // so escaping every one keeps stored values byte-identical to what it writes.
    const std::string text = toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    Bytes bytes;
    bytes.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '/') bytes.push_back('\\');
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

}  // namespace vintrel
