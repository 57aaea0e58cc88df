#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "core/hosting/AgentSupervisor.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"
#include "support/AgentSupervisorHarness.h"

namespace vintrel {
namespace {

// The settings driving the real supervisor and the fake agent program.
struct SupervisedSettings {
    test::AgentSupervisorHarness harness;
    test::HostSettingsFixture f;

    SupervisedSettings() {
        f.defaults = harness.defaults;  // the supervisor reads the probe result from the same store
        f.configuration = harness.configuration();
        f.deviceToken = test::AgentSupervisorHarness::kToken;
    }

    HostSettingsEnvironment environment() {
        auto environment = f.environment();
        environment.supervisor = HostSettingsEnvironment::supervisorControls(harness.supervisor, environment.errorMessage);
        environment.chipBrandString = [] { return std::string("Apple M3 Max"); };
        return environment;
    }
};

TEST(HostSettingsSupervisor, TheProbeResultStoredByTheSheetSetsTheNextStartsBudget) {
    SupervisedSettings s;
    s.harness.userActive = false;  // the idle budget (100 %) applies
    HostComputeCapacityProbeResult slow;
    slow.durationMilliseconds = 1200;
    slow.completedOperations = 1200;
    slow.peakOperationsPerSecond = 1200;
    slow.sustainedReferenceOperationsPerSecond = 1000;  // far below the chip class
    slow.sustainedLoadHaircutFraction = 0.15;
    slow.chipBrandString = "Apple M3 Max";
    const auto expected = s.f.configuration.effectiveRuntimeBudgets(false, slow, "Apple M3 Max");
    ASSERT_NE(expected, s.f.configuration.effectiveRuntimeBudgets(false, std::nullopt, "Apple M3 Max"));

    ProviderHostSettingsSheetView sheet(s.f.queue, s.environment());
    s.f.probe = [slow] { return slow; };
    sheet.runProbe();
    s.f.runBackground();
    ASSERT_EQ(HostComputeCapacityProbeStore().load(*s.harness.defaults), slow);

    AdvancedHostSettingsView advanced(s.f.queue, s.environment());
    ASSERT_TRUE(advanced.startButton()->isEnabled());
    advanced.startButton()->click();
    s.f.runBackground();  // Start host saves first, the keyring off the main thread
    ASSERT_EQ(s.f.errorMessage, std::nullopt);
    const std::string line = "Compute budget at start: 100% idle on " + expected.chipClass + " \u2192 " +
                             std::to_string(expected.effectiveMaxSlots) + " slot(s), " +
                             std::to_string(expected.effectiveRunnerThreadCount) + " threads";
    ASSERT_TRUE(s.harness.waitForLog(line));
    ASSERT_TRUE(s.harness.waitForLog("Agent ready"));  // its signal handling is in place
    ASSERT_TRUE(s.harness.supervisor->lastResolvedComputeBudget().has_value());
    EXPECT_TRUE(s.harness.supervisor->lastResolvedComputeBudget()->usedLocalProbeReference);

    // The form follows the supervisor: Start off, Stop on, the start line in the log.
    advanced.refresh();
    EXPECT_FALSE(advanced.startButton()->isEnabled());
    EXPECT_TRUE(advanced.stopButton()->isEnabled());
    EXPECT_TRUE(advanced.logView()->toPlainText().contains(QString::fromStdString(line)));

    advanced.stopButton()->click();
    EXPECT_TRUE(s.harness.waitForState(AgentSupervisor::State::Case::stopped));
    advanced.refresh();
    EXPECT_TRUE(advanced.startButton()->isEnabled());
}

TEST(HostSettingsSupervisor, TheSupervisorsStartErrorReachesTheErrorLine) {
    SupervisedSettings s;
    s.f.configuration.executablePath = (s.f.folder / "missing-agent").string();
    AdvancedHostSettingsView advanced(s.f.queue, s.environment());
    advanced.startHost();
    s.f.runBackground();
    s.harness.queue.runPending();  // the supervisor looks at the executable off the main thread
    EXPECT_EQ(s.f.errorMessage, AgentSupervisor::AgentError().localizedDescription());
    EXPECT_EQ(s.harness.supervisor->state(), AgentSupervisor::State::Case::stopped);
}

}  // namespace
}  // namespace vintrel
