#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/Error.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// The operator's update settings: where the feed is, which channel to follow and the running version.
struct UpdateChannelConfig {
    // A release channel; raw values "stable" and "beta", matched exactly.
    enum class Channel { stable, beta };
    // Every channel in picker order.
    static constexpr std::array<Channel, 2> allChannels{Channel::stable, Channel::beta};
    static std::string_view rawValue(Channel channel);
    // The channel with exactly this raw value, or nothing.
    static std::optional<Channel> channelFromRawValue(std::string_view raw);

    // Why a configuration was refused by validated().
    class UpdateChannelError final : public Error {
    public:
        // Fixed values: append new cases with the next value; never renumber or reuse one.
        enum class Code { invalidFeedURL = 0, invalidCurrentVersion = 1 };
        explicit UpdateChannelError(Code code) : code_(code) {}
        Code code() const noexcept { return code_; }
        std::string localizedDescription() const override;
        friend bool operator==(const UpdateChannelError& a, const UpdateChannelError& b) { return a.code_ == b.code_; }

    private:
        Code code_;
    };

    std::string feedURL = defaultFeedURL();
    Channel channel = Channel::stable;
    std::string currentVersion = "0.1.0";

    // The vendor's feed: the build's update-feed origin followed by "/vintrel-host/appcast.json".
    static std::string defaultFeedURL();

    // Returns this configuration when the feed URL is an https URL with a host and no credentials and
    // the current version is a semantic version; throws UpdateChannelError otherwise.
    UpdateChannelConfig validated() const;

    // Decodes the JSON object form: missing or null keys take their defaults, a key of the wrong type
    // or an unknown channel refuses the whole object (nothing), unknown keys are ignored.
    static std::optional<UpdateChannelConfig> fromJson(const nlohmann::json& json);
    // Decodes JSON bytes as fromJson does; nothing for bytes that are not JSON.
    static std::optional<UpdateChannelConfig> decode(const Bytes& bytes);
    // All three keys in field order, the channel as its raw value.
    nlohmann::ordered_json toJson() const;
    // Compact JSON bytes of toJson(), written as the platform's default JSON encoder writes them.
    Bytes encode() const;

    friend bool operator==(const UpdateChannelConfig&, const UpdateChannelConfig&) = default;
};

}  // namespace vintrel
