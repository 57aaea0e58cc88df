/*
 * Checks the host_settings formatting helpers as pure functions of their inputs, with no widgets
 * built. They cover service labels and the order of enabled services, the one-argument-per-line
 * text, twelve-hour labels, storage, compute and probe texts with their locale handling, pairing
 * messages, trimming of the recent log and the Start and Stop button states per supervisor phase.
 */
#include <gtest/gtest.h>

#include "app/HostSettingsPresentation.h"
#include "core/connectivity/HostHardwareSnapshot.h"

namespace vintrel {
namespace {

using namespace host_settings;

TEST(HostSettingsPresentation, ServiceLabelsAndTheServiceOrder) {
    EXPECT_EQ(serviceLabel("ffmpeg.caption_burn.v1"), "Caption burn-in");
    EXPECT_EQ(serviceLabel("remotion.render.v1"), "Remotion frame-range rendering");
    // An identifier with no known label is shown as the identifier itself.
    EXPECT_EQ(serviceLabel("q9.reference_480p.v1"), "q9.reference_480p.v1");

    // Toggled in any order, the list follows the supported order.
    std::vector<std::string> enabled;
    // Turned on as assemble, inspect, stitch; the result is stitch, inspect, assemble, because
    // settingService sorts by the supported order, not the order of the calls.
    enabled = settingService(enabled, "ffmpeg.assemble.v1", true);
    enabled = settingService(enabled, "remotion.inspect.v1", true);
    enabled = settingService(enabled, "ffmpeg.stitch_export.v1", true);
    enabled = settingService(enabled, "ffmpeg.stitch_export.v1", true);  // already on: nothing added
    EXPECT_EQ(enabled, (std::vector<std::string>{"ffmpeg.stitch_export.v1", "remotion.inspect.v1", "ffmpeg.assemble.v1"}));
    EXPECT_TRUE(remotionEnabled(enabled));

    // Off removes every copy; an unknown identifier keeps its place after the known ones.
    enabled = {"remotion.inspect.v1", "custom.v1", "ffmpeg.transcode.v1", "remotion.inspect.v1"};
    // Both copies of remotion.inspect.v1 go, and custom.v1 moves behind the known transcode
    // service, whatever its earlier position.
    enabled = settingService(enabled, "remotion.inspect.v1", false);
    EXPECT_EQ(enabled, (std::vector<std::string>{"ffmpeg.transcode.v1", "custom.v1"}));
    EXPECT_FALSE(remotionEnabled(enabled));
}

TEST(HostSettingsPresentation, ArgumentsAreOnePerLine) {
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
    };
    // Empty text gives no arguments, blank lines are dropped, and spaces inside a line are kept as
    // part of the argument.
    const Case cases[] = {
        {"", {}},
        {"--verbose", {"--verbose"}},
        {"--a\n\n--b", {"--a", "--b"}},
        {"\n\n --spaced \n", {" --spaced "}},
        {"one\r\ntwo", {"one\r\ntwo"}},  // CR LF is one character, not a line break
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(argumentsFromText(c.text), c.arguments);
    }
    // The reverse direction joins with a single newline and adds none at the end.
    EXPECT_EQ(argumentsText({"--a", "--b"}), "--a\n--b");
}

TEST(HostSettingsPresentation, HourTitlesUseTheTwelveHourClock) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Midnight is hour 0 and reads 12AM; hour 12 reads 12PM and hour 23 reads 11PM.
    EXPECT_EQ(hourLabel(0, english), "12AM");
    EXPECT_EQ(hourLabel(9, english), "9AM");
    EXPECT_EQ(hourLabel(12, english), "12PM");
    EXPECT_EQ(hourLabel(23, english), "11PM");
}

TEST(HostSettingsPresentation, StorageComputeAndProbeTexts) {
    HostStorageCapacitySnapshot snapshot;
    snapshot.freeSpaceGB = 399.5;
    snapshot.totalCapacityGB = 931.4;
    snapshot.recommendedMinimumWorkAllocationGB = 20;
    snapshot.recommendedMaximumWorkAllocationGB = 300;
    snapshot.recommendedSystemReserveGB = 50;
    // Figures are rounded to whole gigabytes: 399.5 becomes 400 and 931.4 becomes 931.
    EXPECT_EQ(availableStorageText(snapshot), "400 GB free of 931 GB");
    EXPECT_EQ(recommendedStorageCaption(snapshot), "Recommended 20\u2013300 GB. Vintrel keeps ~50 GB free for Linux.");

    HostComputeBudgetPolicy::ResolvedComputeBudget idle;
    idle.chipClass = "M2 Pro";
    idle.effectiveMaxSlots = 3;
    idle.effectiveRunnerThreadCount = 8;
    auto inUse = idle;
    inUse.effectiveMaxSlots = 1;
    inUse.effectiveRunnerThreadCount = 2;
    // matchedChipClassExactly is false by default, so the first line carries "(estimated)"; the
    // two later lines take slots and threads from each budget.
    EXPECT_EQ(computeSummaryLines(idle, inUse),
              (std::vector<std::string>{"Detected chip: M2 Pro (estimated)", "Idle \u2192 3 slot(s), 8 threads",
                                        "In use \u2192 1 slot(s), 2 threads"}));
    idle.matchedChipClassExactly = true;
    EXPECT_EQ(computeSummaryLines(idle, inUse).front(), "Detected chip: M2 Pro");
    // Another vendor's processor is named, and "(estimated)" is said once in every case.
    for (const auto& [brand, line] : {std::pair<std::string, std::string>{"AMD Ryzen 7 7840U", "Detected chip: AMD Ryzen 7 7840U (estimated)"},
                                      {"Apple Silicon", "Detected chip: Apple Silicon (estimated)"},
                                      {HostHardwareSnapshot::from(std::nullopt, 0, std::nullopt).chip,
                                       "Detected chip: Unknown processor (estimated)"}}) {
        // Only the brand string varies between cases; every other resolve argument stays fixed.
        // The last brand comes from a hardware snapshot built with no data.
        const auto estimated = HostComputeBudgetPolicy::resolve(brand, 8, std::nullopt, 70, 35, false, std::nullopt);
        EXPECT_EQ(computeSummaryLines(estimated, estimated).front(), line);
    }

    HostComputeCapacityProbeResult result;
    // The fraction is dropped in the text: 2,125,000.9 is shown as 2125000, not rounded up to
    // 2125001.
    result.sustainedReferenceOperationsPerSecond = 2'125'000.9;
    result.sustainedLoadHaircutFraction = 0.15;
    result.measuredAt = HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(8.0e8);
    EXPECT_EQ(probeCompleteMessage(result), "Probe complete. Sustained reference set with a 15% haircut under peak.");
    // Neither a message nor a result: no probe line at all.
    EXPECT_FALSE(probeLine(std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(probeLine(std::string("Probe failed"), result), "Probe failed");  // a message comes first
    const auto line = probeLine(std::nullopt, result, QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(line.has_value());
    // rfind from position 0 returning 0 is a prefix check.
    EXPECT_EQ(line->rfind("Last probe ", 0), 0u);
    EXPECT_NE(line->find("2026"), std::string::npos);  // 8e8 s after 2001-01-01 falls in May 2026
    EXPECT_NE(line->find(": sustained reference 2125000 ops/s after 15% haircut."), std::string::npos);

    // The date and time follow the locale, never an English pattern.
    struct Case {
        QLocale locale;
        const char* month;
    };
    for (const auto& c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), "May"},
                          Case{QLocale(QLocale::French, QLocale::France), "mai 2026"},
                          Case{QLocale(QLocale::German, QLocale::Germany), "2026"}}) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto localized = probeLine(std::nullopt, result, c.locale);
        ASSERT_TRUE(localized.has_value());
        EXPECT_NE(localized->find(c.month), std::string::npos) << *localized;
        // The absence of " at " shows the date and time come from the locale's format and not from
        // a fixed English phrase.
        EXPECT_EQ(localized->find(" at "), std::string::npos) << *localized;
    }
}

TEST(HostSettingsPresentation, PairingLogAndSupervisorButtons) {
    // The final flag decides between the paired text and the recovered-credential text.
    EXPECT_EQ(pairingMessage({"vt_device_x", "studio", "eu-west", false}), "Paired as studio in eu-west.");
    EXPECT_EQ(pairingMessage({"vt_device_x", "studio", "eu-west", true}),
              "Credential recovered for studio. The prior credential is no longer valid.");
    EXPECT_FALSE(pairingCodeIsFilled(" \t\n "));
    EXPECT_TRUE(pairingCodeIsFilled("  vt_pair_x  "));

    std::vector<std::string> lines;
    for (int index = 0; index < 200; ++index) {
        lines.push_back("line " + std::to_string(index));
    }
    const auto text = recentLogText(lines);
    EXPECT_EQ(text.rfind("line 120\nline 121\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 9), "\nline 199");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 79);
    EXPECT_EQ(recentLogText({"a", "b", "c"}), "a\nb\nc");

    // Start is enabled only when the host is stopped; every other phase enables Stop instead.
    EXPECT_EQ(supervisorButtonStates(HostPhase::stopped), (SupervisorButtonStates{true, false}));
    for (const auto phase : {HostPhase::starting, HostPhase::online, HostPhase::paused, HostPhase::draining,
                             HostPhase::failed}) {
        EXPECT_EQ(supervisorButtonStates(phase), (SupervisorButtonStates{false, true}));
    }
}

}  // namespace
}  // namespace vintrel
