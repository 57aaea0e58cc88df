/*
 * Checks how AgentConfigurationStore keeps an AgentConfiguration as one JSON string under a single
 * key of an in-memory user-defaults store. A save followed by a load gives back an equal value.
 * Unusable stored text loads as plain defaults and is not rewritten, loading does not validate,
 * and a failed save leaves the earlier string in place.
 */
#include "core/hosting/AgentConfigurationStore.h"

#include <gtest/gtest.h>

#include "support/InMemoryUserDefaults.h"

namespace vintrel {
namespace {

// The key the store reads and writes; the tests also inspect the raw string under it directly.
constexpr const char* kKey = "vintrel.agent.configuration.v1";

TEST(AgentConfigurationStoreTest, SaveThenLoadRoundTrips) {
    test::InMemoryUserDefaults defaults;
    AgentConfiguration configuration;
    configuration.executablePath = "/opt/agent";
    configuration.arguments = {"--a", "b c"};
    configuration.maxSlots = 2;
    configuration.enabledServices = {"remotion.render.v1"};
    configuration.remotionProjectRoot = "/srv/project";
    configuration.allocatedWorkStorageGB = 321;
    configuration.containerInstancesEnabled = true;

    AgentConfigurationStore().save(configuration, defaults);
    EXPECT_EQ(AgentConfigurationStore().load(defaults), configuration);
    const auto stored = nlohmann::json::parse(*defaults.string(kKey));
    // All 20 fields are written, including the ones left at their default values.
    EXPECT_EQ(stored.size(), 20U);
    EXPECT_EQ(stored["maxSlots"], 2);
}

TEST(AgentConfigurationStoreTest, UnusableStoredValuesLoadAsFullDefaults) {
    const AgentConfiguration defaultsConfiguration;
    const char* const documents[] = {
        R"({"maxSlots":"4","region":"eu-west"})",  // wrong type: nothing partly decoded survives
        "not json",
        R"("a string")",
        "",
    };
    // Each document is unusable in a different way: not JSON, not an object, empty, or an object
    // with one mistyped field. Every one must load as a default configuration.
    for (const char* document : documents) {
        test::InMemoryUserDefaults defaults;
        defaults.setString(kKey, document);
        EXPECT_EQ(AgentConfigurationStore().load(defaults), defaultsConfiguration) << document;
        EXPECT_EQ(defaults.string(kKey), document) << "the stored value is left as it is";
    }
    test::InMemoryUserDefaults empty;
    EXPECT_EQ(AgentConfigurationStore().load(empty), defaultsConfiguration);
}

TEST(AgentConfigurationStoreTest, LoadIsLenientAndNotValidated) {
    test::InMemoryUserDefaults defaults;
    defaults.setString(kKey, R"({"region":"eu-west","maxSlots":99,"maxCacheGB":5,"maxScratchGB":10})");
    const auto loaded = AgentConfigurationStore().load(defaults);
    EXPECT_EQ(loaded.region, "eu-west");
    EXPECT_EQ(loaded.maxSlots, 99);
    // No allocation is stored and 5 + 10 = 15 is under 20, so the loaded allocation becomes 20.
    // The maxSlots of 99 passes through because load does not validate.
    EXPECT_EQ(loaded.allocatedWorkStorageGB, 20);
    EXPECT_EQ(loaded.maxCpuPercentWhenIdle, 70);
}

TEST(AgentConfigurationStoreTest, FailedSaveKeepsTheEarlierValue) {
    test::InMemoryUserDefaults defaults;
    defaults.setString(kKey, "{}");
    AgentConfiguration invalidText;
    invalidText.region = "\xFF\xFE";  // not UTF-8: the encoder refuses it
    EXPECT_THROW(AgentConfigurationStore().save(invalidText, defaults), nlohmann::json::exception);
    EXPECT_EQ(defaults.string(kKey), "{}");

    // A write failure inside the store must also throw, here as SystemError, and must also leave
    // "{}" untouched.
    defaults.failWrites = true;
    EXPECT_THROW(AgentConfigurationStore().save(AgentConfiguration(), defaults), SystemError);
    EXPECT_EQ(defaults.string(kKey), "{}");
}

}  // namespace
}  // namespace vintrel
