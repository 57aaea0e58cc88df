#include "core/update/UpdateChannelConfig.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "core/platform/Error.h"
#include "core/update/UpdateChannelConfigStore.h"
#include "support/ErrorCodeOf.h"
#include "support/InMemoryUserDefaults.h"

namespace vintrel {
namespace {

using Channel = UpdateChannelConfig::Channel;
using ErrorCode = UpdateChannelConfig::UpdateChannelError::Code;

constexpr const char* kKey = "vintrel.update.channel.config.v1";

std::optional<ErrorCode> validationError(const UpdateChannelConfig& config) {
    try {
        EXPECT_EQ(config.validated(), config);
        return std::nullopt;
    } catch (const UpdateChannelConfig::UpdateChannelError& error) {
        return error.code();
    }
}

TEST(UpdateChannelConfigTest, DefaultsToTheVendorFeedStableAndVersion010) {
    const UpdateChannelConfig config;
    EXPECT_EQ(config.feedURL, std::string(build::kDefaultUpdateFeedOrigin) + "/vintrel-host/appcast.json");
    EXPECT_EQ(config.channel, Channel::stable);
    EXPECT_EQ(config.currentVersion, "0.1.0");
    EXPECT_EQ(validationError(config), std::nullopt);
}

TEST(UpdateChannelConfigTest, ChannelsHaveExactRawValuesInPickerOrder) {
    EXPECT_EQ(UpdateChannelConfig::allChannels[0], Channel::stable);
    EXPECT_EQ(UpdateChannelConfig::allChannels[1], Channel::beta);
    EXPECT_EQ(UpdateChannelConfig::rawValue(Channel::stable), "stable");
    EXPECT_EQ(UpdateChannelConfig::rawValue(Channel::beta), "beta");
    EXPECT_EQ(UpdateChannelConfig::channelFromRawValue("beta"), Channel::beta);
    for (const char* raw : {"Beta", "STABLE", " stable", "", "nightly"}) {
        EXPECT_EQ(UpdateChannelConfig::channelFromRawValue(raw), std::nullopt) << raw;
    }
}

TEST(UpdateChannelConfigTest, ValidatesFeedUrlThenVersion) {
    struct Case {
        const char* feedURL;
        const char* currentVersion;
        std::optional<ErrorCode> error;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"https://updates.example.com/vintrel-host/appcast.json", "0.2.0", std::nullopt},
             {"HTTPS://updates.example.com/appcast.json", "1.0.0-beta.1", std::nullopt},
             {"https://127.0.0.1:8443/feed", "1.0.0", std::nullopt},
             {"http://updates.example.com/appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"ftp://updates.example.com/appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"https://user@updates.example.com/appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"https://user:secret@updates.example.com/a", "1.0.0", ErrorCode::invalidFeedURL},
             {"https://:secret@updates.example.com/a", "1.0.0", ErrorCode::invalidFeedURL},
             {"https:///appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"https:appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"https:/updates.example.com/appcast.json", "1.0.0", ErrorCode::invalidFeedURL},
             {"https://", "1.0.0", ErrorCode::invalidFeedURL},
             {"not a url", "1.0.0", ErrorCode::invalidFeedURL},
             {"", "1.0.0", ErrorCode::invalidFeedURL},
             {"https://updates.example.com/appcast.json", "1.0", ErrorCode::invalidCurrentVersion},
             {"https://updates.example.com/appcast.json", "", ErrorCode::invalidCurrentVersion},
             {"http://updates.example.com/appcast.json", "1.0", ErrorCode::invalidFeedURL},
         }) {
        EXPECT_EQ(validationError(UpdateChannelConfig{c.feedURL, Channel::beta, c.currentVersion}), c.error)
            << c.feedURL << " " << c.currentVersion;
    }
}

TEST(UpdateChannelConfigTest, ErrorsCarryTheirTexts) {
    using Error = UpdateChannelConfig::UpdateChannelError;
    EXPECT_EQ(Error(ErrorCode::invalidFeedURL).localizedDescription(), "Enter a valid HTTPS update feed URL.");
    EXPECT_EQ(Error(ErrorCode::invalidCurrentVersion).localizedDescription(),
              "The running host version must be a valid semantic version such as 0.2.0.");
    EXPECT_STREQ(Error(ErrorCode::invalidFeedURL).what(), "Enter a valid HTTPS update feed URL.");
}

TEST(UpdateChannelConfigTest, DecodesLenientlyButStrictlyTyped) {
    const UpdateChannelConfig defaults;
    struct Case {
        const char* json;
        std::optional<UpdateChannelConfig> expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"{}", defaults},
             {R"({"feedURL":null,"channel":null,"currentVersion":null})", defaults},
             {R"({"channel":"beta","extra":[1,2]})", UpdateChannelConfig{defaults.feedURL, Channel::beta, "0.1.0"}},
             {R"({"feedURL":"https://x.example/f","channel":"stable","currentVersion":"2.0.0"})",
              UpdateChannelConfig{"https://x.example/f", Channel::stable, "2.0.0"}},
             {R"({"feedURL":"http:\/\/x.example\/f"})", UpdateChannelConfig{"http://x.example/f", Channel::stable, "0.1.0"}},
             // Decoding validates nothing but types.
             {R"({"currentVersion":"not a version"})", UpdateChannelConfig{defaults.feedURL, Channel::stable, "not a version"}},
             {R"({"channel":"Beta"})", std::nullopt},
             {R"({"channel":"nightly","feedURL":"https://x.example/f"})", std::nullopt},
             {R"({"channel":1})", std::nullopt},
             {R"({"feedURL":42})", std::nullopt},
             {R"({"currentVersion":true})", std::nullopt},
             {R"({"feedURL":["https://x.example"]})", std::nullopt},
             {"[]", std::nullopt},
             {"\"stable\"", std::nullopt},
             {"{", std::nullopt},
             {"", std::nullopt},
         }) {
        const std::string text = c.json;
        EXPECT_EQ(UpdateChannelConfig::decode(Bytes(text.begin(), text.end())), c.expected) << c.json;
    }
}

TEST(UpdateChannelConfigTest, EncodesAllThreeKeysCompactlyInFieldOrder) {
    const UpdateChannelConfig config{"https://updates.example.com/vintrel-host/appcast.json", Channel::beta, "1.2.3"};
    const Bytes bytes = config.encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              R"({"feedURL":"https:\/\/updates.example.com\/vintrel-host\/appcast.json","channel":"beta","currentVersion":"1.2.3"})");
    EXPECT_EQ(UpdateChannelConfig::decode(bytes), config);
}

TEST(UpdateChannelConfigStoreTest, LoadsDefaultsWhenAbsentOrUndecodable) {
    const UpdateChannelConfigStore store;
    test::InMemoryUserDefaults defaults;
    EXPECT_EQ(store.load(defaults), UpdateChannelConfig{});

    const char* undecodable = R"({"feedURL":"https://stored.example/f","channel":"nightly"})";
    defaults.setString(kKey, undecodable);
    EXPECT_EQ(store.load(defaults), UpdateChannelConfig{});
    EXPECT_EQ(defaults.string(kKey), undecodable);  // neither repaired nor removed

    defaults.setString(kKey, "not json");
    EXPECT_EQ(store.load(defaults), UpdateChannelConfig{});
}

TEST(UpdateChannelConfigStoreTest, SavesAndLoadsWithoutValidating) {
    const UpdateChannelConfigStore store;
    test::InMemoryUserDefaults defaults;
    const UpdateChannelConfig invalid{"http://insecure.example/f", Channel::beta, "1.0"};
    store.save(invalid, defaults);
    EXPECT_EQ(store.load(defaults), invalid);
    EXPECT_EQ(defaults.string(kKey),
              R"({"feedURL":"http:\/\/insecure.example\/f","channel":"beta","currentVersion":"1.0"})");

    const UpdateChannelConfig replacement{"https://b.example/f", Channel::stable, "2.0.0"};
    store.save(replacement, defaults);
    EXPECT_EQ(store.load(defaults), replacement);
}

TEST(UpdateChannelConfigStoreTest, FailedSaveLeavesTheStoredValueUnchanged) {
    const UpdateChannelConfigStore store;
    test::InMemoryUserDefaults defaults;
    const UpdateChannelConfig kept{"https://kept.example/f", Channel::beta, "1.0.0"};
    store.save(kept, defaults);

    // Text that is not UTF-8 cannot be encoded as JSON: the encoder refuses it before anything is
    // written.
    EXPECT_THROW(store.save(UpdateChannelConfig{"https://x.example/\xff", Channel::stable, "1.0.0"}, defaults),
                 nlohmann::json::type_error);
    EXPECT_EQ(store.load(defaults), kept);

    defaults.failWrites = true;
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { store.save(UpdateChannelConfig{}, defaults); }), ENOSPC);
    EXPECT_EQ(store.load(defaults), kept);
}

}  // namespace
}  // namespace vintrel
