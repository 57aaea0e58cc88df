/*
 * Tests AgentConfiguration: its defaults and memory-dependent service list, finding an agent
 * executable inside an app bundle, and JSON encoding in field order. It also covers lenient
 * decoding that fills gaps from defaults, validation that stops at the first broken rule, and the
 * exact error texts. The rest covers the storage slider, which derives disk budgets from one
 * allocation, and runtime budgets that cap slots. Most tests start from validConfiguration() or
 * decode(), both built on the defaults for a 16 GiB machine with no bundle.
 */
#include "core/hosting/AgentConfiguration.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "BuildSettings.h"
#include "core/platform/DecodingError.h"
#include "support/ByteUnits.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using ConfigurationCode = AgentConfiguration::ConfigurationError::Code;
using test::kGiB;

const std::vector<std::string> kMediaServices = {"ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1",
                                                 "ffmpeg.caption_burn.v1", "ffmpeg.audio_mix.v1"};

// A configuration that passes every rule.
AgentConfiguration validConfiguration() {
    // 16 GiB is below the 64 GiB threshold, so only the four media services are enabled. The empty
    // bundle leaves executablePath empty, which is why one is set here.
    auto configuration = AgentConfiguration::defaults(MainBundle{}, 16 * kGiB);
    configuration.executablePath = "/opt/vintrel/vintrel-agent";
    return configuration;
}

AgentConfiguration decode(const std::string& text) {
    // Every key absent from the text falls back to these defaults, so a test can compare against
    // defaults changed in only the fields it names.
    return AgentConfiguration::fromJson(nlohmann::json::parse(text), AgentConfiguration::defaults(MainBundle{}, 16 * kGiB));
}

TEST(AgentConfigurationTest, DefaultsHoldTheDocumentedValues) {
    const auto configuration = AgentConfiguration::defaults(MainBundle{}, 16 * kGiB);
    EXPECT_EQ(configuration.controlPlaneURL, build::kDefaultControlPlaneURL);
    EXPECT_EQ(configuration.executablePath, "");
    EXPECT_TRUE(configuration.arguments.empty());
    EXPECT_EQ(configuration.region, "us-east");
    EXPECT_EQ(configuration.maxSlots, 4);
    EXPECT_EQ(configuration.minimumFreeDiskGB, 10);
    EXPECT_FALSE(configuration.launchAtLogin);
    EXPECT_TRUE(configuration.pauseOnBattery);
    EXPECT_TRUE(configuration.pauseOnThermalPressure);
    EXPECT_EQ(configuration.enabledServices, kMediaServices);
    EXPECT_EQ(configuration.remotionProjectRoot, "");
    EXPECT_EQ(configuration.maxCacheGB, 40);
    EXPECT_EQ(configuration.maxScratchGB, 60);
    EXPECT_FALSE(configuration.scheduleEnabled);
    EXPECT_EQ(configuration.scheduleStartHour, 22);
    EXPECT_EQ(configuration.scheduleEndHour, 8);
    EXPECT_EQ(configuration.allocatedWorkStorageGB, 100);
    EXPECT_EQ(configuration.maxCpuPercentWhenIdle, 70);
    EXPECT_EQ(configuration.maxCpuPercentWhenInUse, 35);
    EXPECT_FALSE(configuration.containerInstancesEnabled);
    // The default control plane must itself pass the URL rule.
    auto withExecutable = configuration;
    // Only the executable is missing from the defaults, so setting it leaves the URL rule as the
    // one under test.
    withExecutable.executablePath = "/bin/true";
    EXPECT_NO_THROW(withExecutable.validated());
}

TEST(AgentConfigurationTest, DefaultServicesFollowPhysicalMemory) {
    // The extra service starts at exactly 64 GiB: one byte less gives the media list alone.
    EXPECT_EQ(AgentConfiguration::defaultServices(64 * kGiB - 1), kMediaServices);
    auto large = kMediaServices;
    large.push_back("q9.reference_480p.v1");
    EXPECT_EQ(AgentConfiguration::defaultServices(64 * kGiB), large);
    EXPECT_EQ(AgentConfiguration::defaults(MainBundle{}, 128 * kGiB).enabledServices, large);
    // The real machine's memory is read here, so only a positive result can be checked.
    EXPECT_GT(AgentConfiguration::physicalMemoryBytes(), 0U);
}

TEST(AgentConfigurationTest, SupportedServicesAreTheEightInDisplayOrder) {
    const std::vector<std::string> expected = {
        "ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1", "ffmpeg.caption_burn.v1", "ffmpeg.audio_mix.v1",
        "q9.reference_480p.v1",    "remotion.inspect.v1", "remotion.render.v1",     "ffmpeg.assemble.v1"};
    // The vectors are compared element by element, so the order is part of the expectation.
    EXPECT_EQ(AgentConfiguration::supportedServices(), expected);
}

TEST(AgentConfigurationTest, BundledAgentIsFoundOnlyWhenExecutableInsideTheBundle) {
    test::TemporaryDirectory folder;
    const auto bundleFolder = folder / "VintrelHost.app";
    std::filesystem::create_directories(bundleFolder / "Contents/MacOS");
    std::filesystem::create_directories(bundleFolder / "Contents/Resources/agent");
    const auto bundle = MainBundle::forExecutablePath(bundleFolder / "Contents/MacOS/VintrelHost");
    const auto agent = bundleFolder / "Contents/Resources/agent/vintrel-agent";

    // An empty string, not an exception, comes back when the file is missing, lacks execute
    // permission, or there is no bundle.
    EXPECT_EQ(AgentConfiguration::bundledAgentExecutablePath(bundle), "") << "missing file";
    std::ofstream(agent) << "#!/bin/sh\n";
    ::chmod(agent.c_str(), 0600);
    EXPECT_EQ(AgentConfiguration::bundledAgentExecutablePath(bundle), "") << "not executable";
    ::chmod(agent.c_str(), 0700);
    EXPECT_EQ(AgentConfiguration::bundledAgentExecutablePath(bundle), agent.string());
    // Even with 0 bytes of memory passed, defaults pick up the bundled agent as executablePath.
    EXPECT_EQ(AgentConfiguration::defaults(bundle, 0).executablePath, agent.string());
    EXPECT_EQ(AgentConfiguration::bundledAgentExecutablePath(MainBundle{}), "") << "no bundle";
}

TEST(AgentConfigurationTest, EncodesAllKeysInFieldOrder) {
    auto configuration = validConfiguration();
    configuration.arguments = {"--verbose"};
    const auto json = configuration.toJson();
    std::vector<std::string> keys;
    // items() is read in the object's own order, so the expected list also fixes the order of the
    // keys.
    for (const auto& item : json.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "controlPlaneURL", "executablePath", "arguments", "region", "maxSlots", "minimumFreeDiskGB", "launchAtLogin",
        "pauseOnBattery", "pauseOnThermalPressure", "enabledServices", "remotionProjectRoot", "maxCacheGB",
        "maxScratchGB", "scheduleEnabled", "scheduleStartHour", "scheduleEndHour", "allocatedWorkStorageGB",
        "maxCpuPercentWhenIdle", "maxCpuPercentWhenInUse", "containerInstancesEnabled"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["remotionProjectRoot"], "") << "empty strings are written, not omitted";
    // Decoding the dump gives back an equal configuration, so encoding and decoding agree on every
    // field.
    EXPECT_EQ(decode(json.dump()), configuration);
}

TEST(AgentConfigurationTest, LenientDecoding) {
    const auto defaults = AgentConfiguration::defaults(MainBundle{}, 16 * kGiB);
    struct Case {
        const char* name;
        const char* json;
        std::function<void(AgentConfiguration&)> expectedChange;
    };
    const std::vector<Case> cases = {
        {"empty object", "{}", [](AgentConfiguration&) {}},
        {"null takes the default", R"({"maxSlots":null,"region":null,"enabledServices":null})",
         [](AgentConfiguration&) {}},
        {"unknown keys are ignored", R"({"colour":"blue"})", [](AgentConfiguration&) {}},
        {"small budgets raise allocation to 20", R"({"maxCacheGB":5,"maxScratchGB":10})",
         [](AgentConfiguration& c) {
             c.maxCacheGB = 5;
             c.maxScratchGB = 10;
             // With no stored allocation, decoding uses the larger of 20 and cache plus scratch: 5
             // + 10 = 15, so the result is 20.
             c.allocatedWorkStorageGB = 20;
         }},
        {"allocation covers cache and scratch", R"({"maxCacheGB":500,"maxScratchGB":600,"allocatedWorkStorageGB":null})",
         [](AgentConfiguration& c) {
             c.maxCacheGB = 500;
             c.maxScratchGB = 600;
             // A null allocation counts as absent, so it is derived: 500 + 600 = 1100.
             c.allocatedWorkStorageGB = 1100;
         }},
        {"stored allocation wins", R"({"maxCacheGB":500,"maxScratchGB":600,"allocatedWorkStorageGB":30})",
         [](AgentConfiguration& c) {
             c.maxCacheGB = 500;
             c.maxScratchGB = 600;
             // A stored allocation is kept even though it is below cache plus scratch.
             c.allocatedWorkStorageGB = 30;
         }},
        {"huge budgets saturate instead of overflowing",
         R"({"maxCacheGB":9223372036854775807,"maxScratchGB":9223372036854775807})",
         [](AgentConfiguration& c) {
             // Cache plus scratch would overflow a signed 64-bit value, so the derived allocation
             // stops at that type's maximum.
             c.maxCacheGB = c.maxScratchGB = c.allocatedWorkStorageGB = std::numeric_limits<std::int64_t>::max();
         }},
        {"integral decimal counts as an integer", R"({"maxSlots":2.0,"arguments":["-v"],"pauseOnBattery":false})",
         [](AgentConfiguration& c) {
             // 2.0 has no fractional part and is accepted as the integer 2.
             c.maxSlots = 2;
             c.arguments = {"-v"};
             c.pauseOnBattery = false;
         }},
    };
    for (const auto& testCase : cases) {
        auto expected = defaults;
        // Each expected value starts from the defaults and changes only the fields that case sets.
        testCase.expectedChange(expected);
        EXPECT_EQ(decode(testCase.json), expected) << testCase.name;
    }
}

TEST(AgentConfigurationTest, WrongTypeFailsTheWholeDecode) {
    const char* const documents[] = {
        R"({"maxSlots":"4"})",           R"({"maxSlots":4.5})",          R"({"launchAtLogin":1})",
        R"({"arguments":"--verbose"})",  R"({"enabledServices":[1]})",   R"({"region":7})",
        R"({"maxCacheGB":1e30})",        R"({"maxSlots":18446744073709551615})", R"([])",
    };
    for (const char* document : documents) {
        // Any one of these makes the whole decode throw DecodingError: a mistyped value, a
        // non-integral number, a number too large for the field, or a top-level array. None of
        // them falls back to the default for that key.
        EXPECT_THROW(decode(document), DecodingError) << document;
    }
}

TEST(AgentConfigurationTest, ValidationReportsOnlyTheFirstBrokenRule) {
    test::TemporaryDirectory folder;
    // A real folder and a real file, so the Remotion root rule can be checked against both.
    std::ofstream(folder / "file") << "x";
    const std::string existingFolder = folder.path().string();
    const std::string existingFile = (folder / "file").string();

    struct Case {
        const char* name;
        std::function<void(AgentConfiguration&)> change;
        std::optional<ConfigurationCode> expected;
    };
    // Many failing cases break a second rule too, and the expected code shows which check comes
    // first. The pairs show URL before slots, executable before slots, slots before disk reserve,
    // and disk reserve before services. They also show cache and scratch budgets before schedule
    // hours, schedule before allocation, and allocation before CPU.
    const std::vector<Case> cases = {
        {"valid", [](AgentConfiguration&) {}, std::nullopt},
        {"unparsable URL and 0 slots",
         [](AgentConfiguration& c) {
             c.controlPlaneURL = "not a url";
             c.maxSlots = 0;
         },
         ConfigurationCode::invalidControlPlaneURL},
        {"ftp scheme", [](AgentConfiguration& c) { c.controlPlaneURL = "ftp://example.com"; },
         ConfigurationCode::invalidControlPlaneURL},
        {"https without host", [](AgentConfiguration& c) { c.controlPlaneURL = "https:///path"; },
         ConfigurationCode::invalidControlPlaneURL},
        {"http with one slash", [](AgentConfiguration& c) { c.controlPlaneURL = "http:/example.com"; },
         ConfigurationCode::invalidControlPlaneURL},
        {"scheme compared as written", [](AgentConfiguration& c) { c.controlPlaneURL = "HTTPS://example.com"; },
         ConfigurationCode::invalidControlPlaneURL},
        {"http with host", [](AgentConfiguration& c) { c.controlPlaneURL = "http://127.0.0.1:8080/api"; },
         std::nullopt},
        {"executable of spaces",
         [](AgentConfiguration& c) {
             // A path of only spaces, a tab, a newline and a no-break space still counts as
             // missing. The 9 slots set here would fail later.
             c.executablePath = " \t\n\u00A0";
             c.maxSlots = 9;
         },
         ConfigurationCode::missingAgentExecutable},
        {"0 slots",
         [](AgentConfiguration& c) {
             c.maxSlots = 0;
             // A free-disk reserve of 0 would also fail, but the slot rule is checked first.
             c.minimumFreeDiskGB = 0;
         },
         ConfigurationCode::invalidSlots},
        {"5 slots", [](AgentConfiguration& c) { c.maxSlots = 5; }, ConfigurationCode::invalidSlots},
        {"1 GB free",
         [](AgentConfiguration& c) {
             c.minimumFreeDiskGB = 1;
             // An empty service list would also fail, but the disk reserve is checked first.
             c.enabledServices = {};
         },
         ConfigurationCode::invalidDiskReserve},
        {"no services", [](AgentConfiguration& c) { c.enabledServices = {}; }, ConfigurationCode::invalidServices},
        {"service twice",
         [](AgentConfiguration& c) {
             c.enabledServices = {"ffmpeg.transcode.v1", "ffmpeg.transcode.v1"};
         },
         ConfigurationCode::invalidServices},
        {"unknown service", [](AgentConfiguration& c) { c.enabledServices = {"ffmpeg.transcode.v2"}; },
         ConfigurationCode::invalidServices},
        {"bogus root without remotion", [](AgentConfiguration& c) { c.remotionProjectRoot = "relative/nowhere"; },
         std::nullopt},
        {"remotion render with relative root",
         [](AgentConfiguration& c) {
             // The root is checked only when a Remotion service is enabled, as the case before
             // this shows. It must then be an absolute path.
             c.enabledServices = {"remotion.render.v1"};
             c.remotionProjectRoot = "relative";
         },
         ConfigurationCode::invalidRemotionProjectRoot},
        {"remotion inspect with a file",
         [&](AgentConfiguration& c) {
             c.enabledServices = {"remotion.inspect.v1"};
             // A path that exists is not enough; it must be a folder.
             c.remotionProjectRoot = existingFile;
         },
         ConfigurationCode::invalidRemotionProjectRoot},
        {"remotion with existing folder",
         [&](AgentConfiguration& c) {
             c.enabledServices = {"remotion.inspect.v1"};
             c.remotionProjectRoot = existingFolder;
         },
         std::nullopt},
        {"scratch 1",
         [](AgentConfiguration& c) {
             c.maxScratchGB = 1;
             // Hour 24 is rejected even with the schedule off, as the next case shows, but the
             // scratch budget of 1 is reported first.
             c.scheduleEndHour = 24;
         },
         ConfigurationCode::invalidStorageBudget},
        {"cache 10001", [](AgentConfiguration& c) { c.maxCacheGB = 10001; }, ConfigurationCode::invalidStorageBudget},
        {"end hour 24 with schedule off",
         [](AgentConfiguration& c) {
             c.scheduleEndHour = 24;
             // Hour 24 fails although scheduleEnabled stays false, and it is reported ahead of the
             // allocation of 19.
             c.allocatedWorkStorageGB = 19;
         },
         ConfigurationCode::invalidSchedule},
        {"start hour -1", [](AgentConfiguration& c) { c.scheduleStartHour = -1; }, ConfigurationCode::invalidSchedule},
        {"allocation 19",
         [](AgentConfiguration& c) {
             c.allocatedWorkStorageGB = 19;
             // An allocation below 20 is reported as a storage budget error, ahead of the CPU
             // rule.
             c.maxCpuPercentWhenIdle = 4;
         },
         ConfigurationCode::invalidStorageBudget},
        {"allocation 10001", [](AgentConfiguration& c) { c.allocatedWorkStorageGB = 10001; },
         ConfigurationCode::invalidStorageBudget},
        {"idle CPU 4", [](AgentConfiguration& c) { c.maxCpuPercentWhenIdle = 4; }, ConfigurationCode::invalidCpuBudget},
        {"in-use CPU 101", [](AgentConfiguration& c) { c.maxCpuPercentWhenInUse = 101; },
         ConfigurationCode::invalidCpuBudget},
        {"bounds 1, 2, 20, 5, 100",
         [](AgentConfiguration& c) {
             // Each field sits at the edge of its accepted range: slots 1, free disk 2, cache 1,
             // scratch 2, allocation 20, CPU 5 and 100, hours 0 and 23.
             c.maxSlots = 1;
             c.minimumFreeDiskGB = 2;
             c.maxCacheGB = 1;
             c.maxScratchGB = 2;
             c.allocatedWorkStorageGB = 20;
             c.maxCpuPercentWhenIdle = 100;
             c.maxCpuPercentWhenInUse = 5;
             c.scheduleStartHour = 0;
             c.scheduleEndHour = 23;
         },
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        auto configuration = validConfiguration();
        testCase.change(configuration);
        try {
            // validated() returns the configuration unchanged when every rule holds, so this
            // equality is also the success check.
            EXPECT_EQ(configuration.validated(), configuration) << testCase.name;
            EXPECT_FALSE(testCase.expected.has_value()) << testCase.name << ": expected a failure";
        } catch (const AgentConfiguration::ConfigurationError& error) {
            // ASSERT ends the test at an unexpected failure, after printing the error's message.
            ASSERT_TRUE(testCase.expected.has_value()) << testCase.name << ": " << error.localizedDescription();
            EXPECT_EQ(error.code(), *testCase.expected) << testCase.name;
        }
    }
}

TEST(AgentConfigurationTest, ErrorMessagesAreExact) {
    using Error = AgentConfiguration::ConfigurationError;
    EXPECT_EQ(Error(ConfigurationCode::invalidControlPlaneURL).localizedDescription(),
              "Enter a valid HTTP or HTTPS control-plane URL.");
    EXPECT_EQ(Error(ConfigurationCode::missingAgentExecutable).localizedDescription(),
              "Select the Vintrel agent executable.");
    EXPECT_EQ(Error(ConfigurationCode::invalidSlots).localizedDescription(),
              "Execution slots must be between 1 and 4.");
    EXPECT_EQ(Error(ConfigurationCode::invalidDiskReserve).localizedDescription(), "Keep at least 2 GB of disk free.");
    EXPECT_EQ(Error(ConfigurationCode::invalidServices).localizedDescription(),
              "Enable at least one supported render service.");
    EXPECT_EQ(Error(ConfigurationCode::invalidRemotionProjectRoot).localizedDescription(),
              "Choose an existing absolute project folder before enabling Remotion discovery or rendering.");
    // The literal is split after each hex escape; otherwise a hex escape would take the digits
    // that follow it as part of its value.
    EXPECT_EQ(Error(ConfigurationCode::invalidStorageBudget).localizedDescription(),
              "Work storage must be at least 20 GB; cache 1\xE2\x80\x93"
              "10,000 GB and scratch 2\xE2\x80\x93"
              "10,000 GB.");
    EXPECT_EQ(Error(ConfigurationCode::invalidSchedule).localizedDescription(),
              "Schedule hours must be whole local hours from 0 through 23.");
    EXPECT_EQ(Error(ConfigurationCode::invalidCpuBudget).localizedDescription(),
              "CPU usage sliders must be between 5% and 100%.");
    // what() carries the same text as localizedDescription().
    EXPECT_STREQ(Error(ConfigurationCode::invalidSlots).what(), "Execution slots must be between 1 and 4.");
}

TEST(AgentConfigurationTest, StorageSliderDerivesBudgetsAndClampsTheAllocation) {
    struct Case {
        std::int64_t allocation;
        HostStorageCapacitySnapshot snapshot;
        std::int64_t expectedAllocation, expectedFree, expectedScratch, expectedCache;
    };
    // Scratch and cache split the final allocation 60:40: 100 gives 60 and 40, 20 gives 12 and 8,
    // 160 gives 96 and 64. An allocation of 3 rises to 20, and 500 falls to the snapshot's last
    // value, 160. Free disk is taken from the snapshot's third value, 40 and then 15. The fourth
    // case shows the result can end below 20 when the snapshot is small.
    const Case cases[] = {
        {100, {494.4, 200.0, 40, 20, 160}, 100, 40, 60, 40},
        {3, {494.4, 200.0, 40, 20, 160}, 20, 40, 12, 8},
        {500, {494.4, 200.0, 40, 20, 160}, 160, 40, 96, 64},
        {5, {10.0, 5.0, 15, 3, 2}, 3, 15, 2, 1},
    };
    for (const auto& testCase : cases) {
        auto configuration = validConfiguration();
        configuration.allocatedWorkStorageGB = testCase.allocation;
        const auto adjusted = configuration.applyingStorageSlider(testCase.snapshot);
        EXPECT_EQ(adjusted.allocatedWorkStorageGB, testCase.expectedAllocation) << testCase.allocation;
        EXPECT_EQ(adjusted.minimumFreeDiskGB, testCase.expectedFree) << testCase.allocation;
        EXPECT_EQ(adjusted.maxScratchGB, testCase.expectedScratch) << testCase.allocation;
        EXPECT_EQ(adjusted.maxCacheGB, testCase.expectedCache) << testCase.allocation;
        auto others = adjusted;
        // Copying the four slider fields back must restore the input exactly, which shows no other
        // field changed.
        others.allocatedWorkStorageGB = configuration.allocatedWorkStorageGB;
        others.minimumFreeDiskGB = configuration.minimumFreeDiskGB;
        others.maxScratchGB = configuration.maxScratchGB;
        others.maxCacheGB = configuration.maxCacheGB;
        EXPECT_EQ(others, configuration) << "other fields unchanged";
    }
}

TEST(AgentConfigurationTest, EffectiveRuntimeBudgetsCapSlotsAtMaxSlots) {
    auto configuration = validConfiguration();
    configuration.maxCpuPercentWhenIdle = 100;
    configuration.maxSlots = 4;
    // The brand string is cut down to its chip class, and since the machine is not in use the idle
    // CPU percentage applies.
    const auto uncapped = configuration.effectiveRuntimeBudgets(false, std::nullopt, "Apple M2 Ultra");
    EXPECT_GE(uncapped.effectiveMaxSlots, 2);
    EXPECT_EQ(uncapped.appliedCpuPercent, 100);
    EXPECT_EQ(uncapped.chipClass, "M2 Ultra");

    configuration.maxSlots = 1;
    // With maxSlots 1 the slot count drops to 1, and every other budget must match the uncapped
    // result.
    const auto capped = configuration.effectiveRuntimeBudgets(false, std::nullopt, "Apple M2 Ultra");
    EXPECT_EQ(capped.effectiveMaxSlots, 1);
    auto rest = capped;
    rest.effectiveMaxSlots = uncapped.effectiveMaxSlots;
    EXPECT_EQ(rest, uncapped) << "only the slot count is capped";

    // Passing true selects the in-use budget, whose default is 35%.
    const auto inUse = configuration.effectiveRuntimeBudgets(true, std::nullopt, "Apple M2 Ultra");
    EXPECT_EQ(inUse.appliedBudgetKind, HostComputeBudgetPolicy::ResolvedComputeBudget::BudgetKind::inUse);
    EXPECT_EQ(inUse.appliedCpuPercent, 35);
}

}  // namespace
}  // namespace vintrel
