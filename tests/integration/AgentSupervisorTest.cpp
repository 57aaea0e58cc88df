#include "core/hosting/AgentSupervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Paths.h"
#include "core/platform/ProcessIdentity.h"
#include "support/AgentSupervisorHarness.h"
#include "support/ForeignAgent.h"
#include "support/ProcessCensus.h"
#include "support/ProcessSweep.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using Case = AgentSupervisor::State::Case;
using Cause = AgentSupervisor::PauseCause;

class AgentSupervisorTest : public ::testing::Test {
protected:
    test::AgentSupervisorHarness h;
    AgentSupervisor& supervisor() { return *h.supervisor; }
    int usr1() const { return h.report().value_or(nlohmann::json::object()).value("SIGUSR1", -1); }
    bool waitForUsr1(int count) {
        return h.waitForReport([&](const nlohmann::json& r) { return r["SIGUSR1"] == count; });
    }
};

struct EnvironmentCase {
    const char* name;
    bool userActive;
    std::string remotionRootFromHost;  // empty: unset in the host's environment
    bool configureRemotionRoot;
};

TEST_F(AgentSupervisorTest, TheAgentReceivesTheEnvironmentTableWithTheBudgetsOfTheStart) {
    const EnvironmentCase cases[] = {
        {"in use, no remotion root anywhere", true, "", false},
        {"idle, configured remotion root", false, "/from/host", true},
        {"in use, the host's remotion root passes unchanged", true, "/from/host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(h.reportFile());
        if (c.remotionRootFromHost.empty()) {
            ::unsetenv("VINTREL_REMOTION_PROJECT_ROOT");
        } else {
            ::setenv("VINTREL_REMOTION_PROJECT_ROOT", c.remotionRootFromHost.c_str(), 1);
        }
        ::setenv("VINTREL_REGION", "stale-host-value", 1);
        h.userActive = c.userActive;
        auto configuration = h.configuration();
        if (c.configureRemotionRoot) configuration.remotionProjectRoot = h.folder.path().string();
        const auto chip = std::string("Apple M3 Max");
        const auto idle = configuration.effectiveRuntimeBudgets(false, std::nullopt, chip);
        const auto inUse = configuration.effectiveRuntimeBudgets(true, std::nullopt, chip);
        const auto& current = c.userActive ? inUse : idle;

        h.startAgent(configuration);
        ASSERT_TRUE(h.report());
        const auto env = (*h.report())["env"];
        const auto data = Paths::hostDataFolder();
        std::map<std::string, std::string> expected{
            {"VINTREL_DEVICE_TOKEN", test::AgentSupervisorHarness::kToken},
            {"VINTREL_PUBLIC_BASE_URL", "https://control.example.test"},
            {"VINTREL_POOL", "org_private"},
            {"VINTREL_REGION", "eu-west"},
            {"VINTREL_AGENT_PAUSED", "false"},
            {"VINTREL_MAX_SLOTS", std::to_string(std::max(idle.effectiveMaxSlots, inUse.effectiveMaxSlots))},
            {"VINTREL_IDLE_SLOTS", std::to_string(idle.effectiveMaxSlots)},
            {"VINTREL_IN_USE_SLOTS", std::to_string(inUse.effectiveMaxSlots)},
            {"VINTREL_MIN_FREE_DISK_GB", std::to_string(configuration.minimumFreeDiskGB)},
            {"VINTREL_ENABLED_SERVICES", "ffmpeg.stitch_export.v1,ffmpeg.transcode.v1,ffmpeg.caption_burn.v1,ffmpeg.audio_mix.v1"},
            {"VINTREL_MAX_CACHE_GB", std::to_string(configuration.maxCacheGB)},
            {"VINTREL_MAX_SCRATCH_GB", std::to_string(configuration.maxScratchGB)},
            {"VINTREL_SCRATCH_ROOT", (data / "scratch").string()},
            {"VINTREL_CACHE_ROOT", (data / "cache").string()},
            {"VINTREL_CLEANUP_RECEIPT_ROOT", (data / "cleanup-receipts").string()},
            {"VINTREL_BENCHMARK_ROOT", h.benchmarkRoot().string()},
            {"VINTREL_SCHEDULE_ENABLED", configuration.scheduleEnabled ? "true" : "false"},
            {"VINTREL_SCHEDULE_START_HOUR", std::to_string(configuration.scheduleStartHour)},
            {"VINTREL_SCHEDULE_END_HOUR", std::to_string(configuration.scheduleEndHour)},
            {"VINTREL_PAUSE_ON_THERMAL_PRESSURE", "false"},
            {"VINTREL_MAX_CPU_PERCENT_IDLE", "100"},
            {"VINTREL_MAX_CPU_PERCENT_IN_USE", "5"},
            {"VINTREL_RUNNER_THREAD_COUNT", std::to_string(current.effectiveRunnerThreadCount)},
            {"VINTREL_CHIP", chip},
            {"VINTREL_INSTANCES_ENABLED", configuration.containerInstancesEnabled ? "true" : "false"},
        };
        if (c.configureRemotionRoot) expected["VINTREL_REMOTION_PROJECT_ROOT"] = h.folder.path().string();
        if (!c.configureRemotionRoot && !c.remotionRootFromHost.empty()) {
            expected["VINTREL_REMOTION_PROJECT_ROOT"] = c.remotionRootFromHost;
        }
        const auto received = env.get<std::map<std::string, std::string>>();
        EXPECT_EQ(received, expected);
        EXPECT_TRUE(std::filesystem::is_directory(h.benchmarkRoot()));

        EXPECT_EQ(supervisor().isUserActivelyUsingMac(), c.userActive);
        EXPECT_EQ(supervisor().lastResolvedComputeBudget(), current);
        const std::string startLine = "Compute budget at start: " + std::to_string(current.appliedCpuPercent) + "% " +
                                      (c.userActive ? "inUse" : "idle") + " on " + current.chipClass + " \u2192 " +
                                      std::to_string(current.effectiveMaxSlots) + " slot(s), " +
                                      std::to_string(current.effectiveRunnerThreadCount) + " threads";
        EXPECT_TRUE(h.logged(startLine)) << startLine;
        // The agent prints its token; the ring only ever holds it redacted.
        EXPECT_TRUE(h.logged("VINTREL_DEVICE_TOKEN=vt_device_[redacted]"));
        EXPECT_FALSE(h.logged("Harness-Token"));

        supervisor().stop();
        ASSERT_TRUE(h.waitForState(Case::stopped));
    }
    ::unsetenv("VINTREL_REMOTION_PROJECT_ROOT");
    ::unsetenv("VINTREL_REGION");
}

TEST_F(AgentSupervisorTest, TheOperatorPausesAndResumesWithOneDeliveredSignalEach) {
    h.startAgent(h.configuration());
    supervisor().togglePause();
    EXPECT_EQ(supervisor().state(), Case::paused);
    EXPECT_TRUE(h.logged("Paused by the operator"));
    ASSERT_TRUE(waitForUsr1(1));
    EXPECT_TRUE((*h.report())["paused"].get<bool>());

    supervisor().togglePause();
    EXPECT_EQ(supervisor().state(), Case::online);
    EXPECT_TRUE(h.logged("Resumed: no pause policy or operator hold remains"));
    ASSERT_TRUE(waitForUsr1(2));
    EXPECT_FALSE((*h.report())["paused"].get<bool>());
    EXPECT_EQ(h.signalsSent, (std::vector<int>{SIGUSR1, SIGUSR1}));
}

TEST_F(AgentSupervisorTest, BatteryAndThermalCausesPauseOnceAndResumeWhenBothClear) {
    auto configuration = h.configuration();
    configuration.pauseOnBattery = true;
    configuration.pauseOnThermalPressure = true;
    h.startAgent(configuration);
    EXPECT_EQ(h.queue.activeTimerCount(), 2u);  // presence and power
    EXPECT_TRUE(supervisor().activePauseCauses().empty());

    h.onBattery = true;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(supervisor().activePauseCauses(), std::set<Cause>{Cause::battery});
    EXPECT_EQ(supervisor().state(), Case::paused);
    EXPECT_TRUE(h.logged("Paused by battery power"));
    // Two pending SIGUSR1 would merge into one: let the agent take each before the next.
    ASSERT_TRUE(waitForUsr1(1));

    h.thermal->report(ThermalPressureLevel::serious);  // joins the pause without another signal
    EXPECT_EQ(supervisor().thermalPressureLevel(), ThermalPressureLevel::serious);
    EXPECT_EQ(supervisor().activePauseCauses(), (std::set<Cause>{Cause::battery, Cause::thermal}));
    supervisor().togglePause();  // no operator toggle while a policy pause holds
    EXPECT_EQ(h.signalsSent.size(), 1u);

    h.onBattery = false;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(supervisor().state(), Case::paused);
    h.thermal->report(ThermalPressureLevel::fair);
    EXPECT_EQ(supervisor().state(), Case::online);
    EXPECT_TRUE(h.logged("Resumed: no pause policy or operator hold remains"));
    ASSERT_TRUE(waitForUsr1(2));
    EXPECT_EQ(h.signalsSent.size(), 2u);

    // With the operator's hold on, a battery cause coming and going sends nothing and logs nothing.
    supervisor().togglePause();
    ASSERT_TRUE(waitForUsr1(3));
    // The agent's own lines may still arrive; only the host's pause and resume lines must not grow.
    const auto hostPauseLines = [&] {
        const auto& logs = supervisor().recentLogs();
        return std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
            return line.starts_with("Paused by ") || line.starts_with("Resumed: ");
        });
    };
    const auto lines = hostPauseLines();
    h.onBattery = true;
    h.queue.advance(std::chrono::seconds(30));
    h.onBattery = false;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(h.signalsSent.size(), 3u);
    EXPECT_EQ(hostPauseLines(), lines);
    EXPECT_EQ(supervisor().state(), Case::paused);
}

TEST_F(AgentSupervisorTest, BothCausesAreWordedInTextOrder) {
    auto configuration = h.configuration();
    configuration.pauseOnBattery = true;
    configuration.pauseOnThermalPressure = true;
    h.startAgent(configuration);
    h.failSignals = true;  // both causes arrive before a signal gets through
    h.onBattery = true;
    h.queue.advance(std::chrono::seconds(30));
    h.thermal->report(ThermalPressureLevel::critical);
    EXPECT_EQ(supervisor().state(), Case::online);
    h.failSignals = false;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(supervisor().state(), Case::paused);
    EXPECT_TRUE(h.logged("Paused by battery power and thermal pressure"));
    ASSERT_TRUE(waitForUsr1(1));
}

TEST_F(AgentSupervisorTest, AStartOnBatteryPausesRightAfterTheStartLine) {
    auto configuration = h.configuration();
    configuration.pauseOnBattery = true;
    h.onBattery = true;
    h.deliverSignals = false;  // sent before the agent may have taken over its signals: only recorded
    ASSERT_EQ(h.startAndWait(configuration)->outcome, AgentSupervisor::StartResult::Outcome::started);
    // The agent's own lines may come first: the host's two follow each other.
    const auto& logs = supervisor().recentLogs();
    const auto startLine = std::find_if(logs.begin(), logs.end(),
                                        [](const std::string& line) { return line.starts_with("Compute budget at start: "); });
    ASSERT_NE(startLine, logs.end());
    ASSERT_NE(startLine + 1, logs.end());
    EXPECT_EQ(*(startLine + 1), "Paused by battery power");
    EXPECT_EQ(supervisor().state(), Case::paused);
    EXPECT_EQ(h.signalsSent, std::vector<int>{SIGUSR1});
    EXPECT_EQ(h.queue.activeTimerCount(), 2u);
}

TEST_F(AgentSupervisorTest, WithoutThePoliciesLevelsArePublishedButNothingPauses) {
    h.onBattery = true;
    h.startAgent(h.configuration());
    EXPECT_EQ(h.queue.activeTimerCount(), 1u);  // presence only
    h.thermal->report(ThermalPressureLevel::critical);
    h.queue.advance(std::chrono::seconds(60));
    EXPECT_EQ(supervisor().thermalPressureLevel(), ThermalPressureLevel::critical);
    EXPECT_TRUE(supervisor().activePauseCauses().empty());
    EXPECT_EQ(supervisor().state(), Case::online);
    EXPECT_TRUE(h.signalsSent.empty());

    h.userActive = false;  // the presence tick publishes presence and changes nothing else
    const auto budget = supervisor().lastResolvedComputeBudget();
    h.queue.advance(std::chrono::seconds(15));
    EXPECT_FALSE(supervisor().isUserActivelyUsingMac());
    EXPECT_EQ(supervisor().lastResolvedComputeBudget(), budget);
}

TEST_F(AgentSupervisorTest, AFailedSignalChangesNothingAndTheNextReconciliationSendsAgain) {
    auto configuration = h.configuration();
    configuration.pauseOnBattery = true;
    h.startAgent(configuration);
    h.failSignals = true;
    h.onBattery = true;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(supervisor().recentLogs().back(), "Could not update child pause state; the process may have exited");
    EXPECT_EQ(supervisor().state(), Case::online);
    EXPECT_EQ(supervisor().activePauseCauses(), std::set<Cause>{Cause::battery});

    h.failSignals = false;
    h.queue.advance(std::chrono::seconds(30));
    EXPECT_EQ(supervisor().state(), Case::paused);
    ASSERT_TRUE(waitForUsr1(1));
    EXPECT_EQ(h.signalsSent.size(), 2u);
}

TEST_F(AgentSupervisorTest, ARerunWritesOrRemovesTheRequestAndTheAgentsStateIsReloaded) {
    h.startAgent(h.configuration());
    const auto requestFile = h.benchmarkRoot() / "rerun-request.json";
    h.notifications.clear();
    EXPECT_TRUE(supervisor().requestBenchmarkRerun(std::vector<std::string>{"scratch_disk", "ffmpeg_stitch"}));
    EXPECT_TRUE(h.logged("Requested benchmark re-run: scratch_disk, ffmpeg_stitch"));
    EXPECT_TRUE(std::filesystem::exists(requestFile));
    // The agent writes its state file before this line; a read it asks for may wait for the
    // interval since the read its first line asked for.
    ASSERT_TRUE(h.waitForLog("Benchmark finished"));
    h.queue.advance(AgentSupervisor::kBenchmarkReloadInterval);
    ASSERT_TRUE(supervisor().benchmarkState().has_value());
    EXPECT_EQ(supervisor().benchmarkState()->performanceIndex, 813);
    EXPECT_EQ(supervisor().benchmarkState()->tests.size(), 2u);
    EXPECT_NE(std::find(h.notifications.begin(), h.notifications.end(), AgentSupervisor::Property::benchmarkState),
              h.notifications.end());
    // The agent writes its state file before its report: wait for the report too.
    ASSERT_TRUE(h.waitForReport([](const nlohmann::json& r) { return r["reruns"].size() == 1; }));
    EXPECT_EQ((*h.report())["reruns"], nlohmann::json::array({"scratch_disk,ffmpeg_stitch"}));

    EXPECT_TRUE(supervisor().requestBenchmarkRerun(std::vector<std::string>{}));
    EXPECT_TRUE(h.logged("Requested benchmark re-run"));
    EXPECT_FALSE(std::filesystem::exists(requestFile));
    ASSERT_TRUE(h.waitForReport([](const nlohmann::json& r) { return r["reruns"].size() == 2; }));
    EXPECT_EQ((*h.report())["reruns"][1], "*");
    EXPECT_EQ(h.signalsSent, (std::vector<int>{SIGUSR2, SIGUSR2}));

    h.failSignals = true;
    EXPECT_FALSE(supervisor().requestBenchmarkRerun(std::vector<std::string>{"q9_runtime"}));
    EXPECT_EQ(supervisor().recentLogs().back(),
              "Could not ask the agent to re-run the benchmark; the process may have exited");
    EXPECT_TRUE(std::filesystem::exists(requestFile));  // the written request stays

    std::filesystem::remove(requestFile);
    std::filesystem::create_directories(requestFile / "occupied");  // the atomic replace cannot succeed
    const auto sent = h.signalsSent.size();
    EXPECT_FALSE(supervisor().requestBenchmarkRerun(std::vector<std::string>{"q9_runtime"}));
    EXPECT_TRUE(supervisor().recentLogs().back().starts_with("Could not save the benchmark re-run request: "));
    EXPECT_EQ(h.signalsSent.size(), sent);
}

TEST_F(AgentSupervisorTest, StopDrainsUntilTheAgentExitsAndKeepsItsLastWords) {
    h.startAgent(h.configuration());
    supervisor().stop();
    EXPECT_EQ(supervisor().state(), Case::draining);
    EXPECT_EQ(h.queue.activeTimerCount(), 0u);
    EXPECT_FALSE(h.thermal->isObserving());
    ASSERT_TRUE(h.waitForState(Case::stopped));
    EXPECT_EQ(supervisor().recentLogs().back(), "Agent stopped");  // written without a line feed
    EXPECT_EQ((*h.report())["SIGTERM"], 1);
    supervisor().stop();
    EXPECT_EQ(supervisor().state(), Case::stopped);
}

TEST_F(AgentSupervisorTest, WhileDrainingNothingPausesAndAStartWaitsAndAKillIsAFailure) {
    auto configuration = h.configuration({"--ignore-sigterm"});
    configuration.pauseOnThermalPressure = true;
    h.startAgent(configuration);
    supervisor().stop();
    ASSERT_TRUE(h.waitForLog("Agent ignores SIGTERM"));
    supervisor().togglePause();
    h.thermal->reportLate(ThermalPressureLevel::critical);  // a report after observing stopped is dropped
    EXPECT_EQ(supervisor().state(), Case::draining);
    EXPECT_TRUE(supervisor().activePauseCauses().empty());
    EXPECT_EQ(supervisor().thermalPressureLevel(), ThermalPressureLevel::nominal);
    EXPECT_TRUE(h.signalsSent.empty());

    // Says so at once, and starts nothing.
    std::optional<AgentSupervisor::StartResult> second;
    supervisor().start(configuration, test::AgentSupervisorHarness::kToken,
                       [&](const AgentSupervisor::StartResult& result) { second = result; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->outcome, AgentSupervisor::StartResult::Outcome::alreadyRunning);
    EXPECT_EQ(supervisor().state(), Case::draining);

    const auto pid = supervisor().agentProcessId();
    ASSERT_EQ(pid, (*h.report())["pid"].get<std::int32_t>());
    ASSERT_EQ(Process::signalLaunchedChild(*pid, SIGKILL), 0);
    ASSERT_TRUE(h.waitForState(AgentSupervisor::State::failed("Agent exited with status 9")));
    EXPECT_EQ(supervisor().state().label(), "Needs attention");
    EXPECT_FALSE(supervisor().agentProcessId());
}

TEST_F(AgentSupervisorTest, TheExitStatusDecidesStoppedOrFailedAndClearsEverything) {
    const std::pair<int, AgentSupervisor::State> cases[] = {
        {0, AgentSupervisor::State(Case::stopped)},
        {3, AgentSupervisor::State::failed("Agent exited with status 3")},
    };
    for (const auto& [status, expected] : cases) {
        auto configuration = h.configuration({"--exit-with", std::to_string(status), "--last-words", "fatal: disk gone"});
        configuration.pauseOnBattery = true;
        h.onBattery = true;
        h.deliverSignals = false;
        supervisor().start(configuration, test::AgentSupervisorHarness::kToken);
        ASSERT_TRUE(h.waitForState(expected)) << status;
        EXPECT_EQ(supervisor().recentLogs().back(), "fatal: disk gone");
        EXPECT_TRUE(supervisor().activePauseCauses().empty());
        EXPECT_EQ(h.queue.activeTimerCount(), 0u);
        EXPECT_FALSE(h.thermal->isObserving());
    }
    supervisor().stop();  // without an agent, stop leaves failed for stopped
    EXPECT_EQ(supervisor().state(), Case::stopped);
}

TEST_F(AgentSupervisorTest, AGrandchildHoldingTheOutputDoesNotHideTheExit) {
    supervisor().start(h.configuration({"--grandchild"}), test::AgentSupervisorHarness::kToken);
    ASSERT_TRUE(h.waitForState(Case::stopped));
    EXPECT_TRUE(h.logged("Agent leaving a grandchild behind"));
    const auto grandchild = (*h.report())["grandchild"].get<pid_t>();
    ASSERT_GT(grandchild, 0);
    // Ended with the agent's group before the exit was reported.
    EXPECT_TRUE(test::liveProcessesWithArgument(h.reportFile().string()).empty());
}

// An agent shipped as a script that runs the fake agent as its worker without exec (as many are):
// SIGTERM and SIGKILL to the script alone leave the worker running. endsOnItsOwn: the script does
// not wait for its worker but exits with status 3 once the worker has written its report.
AgentConfiguration scriptAgent(const test::AgentSupervisorHarness& h, bool endsOnItsOwn,
                               std::vector<std::string> workerArguments = {}) {
    const auto script = h.folder / "agent-script";
    std::ofstream(script) << "#!/bin/sh\n\"" << test::AgentSupervisorHarness::fakeAgent().string() << "\" \"$@\""
                          << (endsOnItsOwn ? " &\nwhile [ ! -s \"" + h.reportFile().string() +
                                                 "\" ]; do sleep 0.05; done\nsleep 0.3\nexit 3\n"
                                           : "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto c = h.configuration(std::move(workerArguments));
    c.executablePath = script.string();
    return c;
}

// However an agent that is a script running its worker without exec ends (Stop, which signals the
// script alone; its own exit; a worker that ignores SIGTERM until the grace has passed), the
// supervisor reports the end only once nothing of the agent's group runs, and the next Start runs
// one worker, not two.
TEST(AgentSupervisorGroup, NothingOfAnAgentScriptsGroupOutlivesItsReportedEnd) {
    struct Ending {
        const char* name;
        bool endsOnItsOwn;
        std::vector<std::string> workerArguments;
        AgentSupervisor::State end;
    };
    const Ending cases[] = {
        // The script itself dies of the SIGTERM that asks it to drain: that is its status.
        {"Stop", false, {}, AgentSupervisor::State::failed("Agent exited with status 15")},
        {"Stop, the worker ignoring SIGTERM",
         false,
         {"--ignore-sigterm"},
         AgentSupervisor::State::failed("Agent exited with status 15")},
        {"the script exits by itself", true, {}, AgentSupervisor::State::failed("Agent exited with status 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<pid_t>> leftAtEnd;  // outlives the harness, whose end still notifies
        test::AgentSupervisorHarness h;
        test::ProcessSweep agents(h.reportFile().string());
        h.supervisor->addObserver([&](AgentSupervisor::Property property) {
            const auto state = h.supervisor->state().value;
            if (property == AgentSupervisor::Property::state && (state == Case::stopped || state == Case::failed)) {
                leftAtEnd = test::liveProcessesWithArgument(h.reportFile().string());
            }
        });
        h.startAgent(scriptAgent(h, c.endsOnItsOwn, c.workerArguments));
        if (!c.endsOnItsOwn) {
            // The keeper (its command line holds the agent's), the script and the worker.
            EXPECT_EQ(test::liveProcessesWithArgument(h.reportFile().string()).size(), 3u);
            h.supervisor->stop();
        }
        ASSERT_TRUE(h.waitForState(c.end)) << ::testing::PrintToString(h.supervisor->recentLogs());
        ASSERT_TRUE(leftAtEnd.has_value());
        EXPECT_TRUE(leftAtEnd->empty()) << ::testing::PrintToString(*leftAtEnd);
        EXPECT_EQ(h.report().value_or(nlohmann::json::object()).value("SIGTERM", -1), 1);  // the worker was asked first

        leftAtEnd.reset();
        h.startAgent(scriptAgent(h, false));
        EXPECT_EQ(test::liveProcessesWithArgument(h.reportFile().string()).size(), 3u);
    }
}

// An agent that starts workers which leave its group and session (through setsid, through timeout,
// which makes a group of its own): Stop asks the agent alone, and "Offline" comes only once none
// of the workers runs any more.
TEST(AgentSupervisorGroup, NothingTheAgentStartedOutlivesStopWhateverGroupOrSessionItMovedTo) {
    test::AgentSupervisorHarness h;
    test::ProcessSweep agents(h.reportFile().string());
    const auto script = h.folder / "agent-with-escaping-workers";
    const auto worker = test::AgentSupervisorHarness::fakeAgent().string();
    std::ofstream(script) << "#!/bin/sh\nsetsid \"" << worker << "\" \"$@\" &\ntimeout 1000 \"" << worker
                          << "\" \"$@\" &\nexec \"" << worker << "\" \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto c = h.configuration();
    c.executablePath = script.string();
    std::optional<std::vector<pid_t>> leftWhenOffline;
    h.supervisor->addObserver([&](AgentSupervisor::Property property) {
        if (property == AgentSupervisor::Property::state && h.supervisor->state() == Case::stopped) {
            leftWhenOffline = test::liveProcessesWithArgument(h.reportFile().string());
        }
    });
    h.startAgent(c);
    // The agent, the worker in its own session, and timeout with its worker (and the keeper).
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::liveProcessesWithArgument(h.reportFile().string()).size() >= 4u; }, std::chrono::seconds(10)));
    h.supervisor->stop();
    ASSERT_TRUE(h.waitForState(Case::stopped)) << ::testing::PrintToString(h.supervisor->recentLogs());
    EXPECT_EQ(h.supervisor->state().label(), "Offline");
    ASSERT_TRUE(leftWhenOffline.has_value());
    EXPECT_TRUE(leftWhenOffline->empty()) << ::testing::PrintToString(*leftWhenOffline);
    EXPECT_FALSE(std::filesystem::exists(h.agentRecordFile));
}

// When what the agent started can no longer be followed (its keeper was killed), its exit is not
// shown as a clean stop: the state says so, and the record stays for the next look to end what is
// left; that look finds nothing here, and the next Start runs.
TEST(AgentSupervisorGroup, AnAgentWhoseLeftoversCouldNotBeFollowedIsNotShownStopped) {
    test::AgentSupervisorHarness h;
    test::ProcessSweep agents(h.reportFile().string());
    h.startAgent(h.configuration());
    const auto agent = ProcessStat::of(*h.supervisor->agentProcessId());
    ASSERT_TRUE(agent.has_value());
    ASSERT_NE(agent->parent, ::getpid());
    ASSERT_EQ(::kill(agent->parent, SIGKILL), 0);  // the agent's keeper
    h.supervisor->stop();
    ASSERT_TRUE(h.waitForState(AgentSupervisor::State::failed("Processes the agent started could not be ended")))
        << ::testing::PrintToString(h.supervisor->recentLogs());
    EXPECT_TRUE(h.logged("The agent has exited, but processes it started could not be ended"));
    EXPECT_TRUE(std::filesystem::exists(h.agentRecordFile));
    h.startAgent(h.configuration());
    EXPECT_EQ(h.supervisor->state(), Case::online);
}

// A Start whose record cannot be written kills the agent's whole group, the worker of a script
// included, before it says so.
TEST(AgentSupervisorGroup, ARefusedStartLeavesNoWorkerOfAnAgentScript) {
    test::TemporaryDirectory home;
    const auto recordFile = home / "Vintrel Host" / "agent-process.json";
    test::AgentSupervisorHarness h(recordFile);
    test::ProcessSweep agents(h.reportFile().string());
    std::filesystem::create_directories(recordFile / "occupied");
    EXPECT_THROW(h.startOrThrow(scriptAgent(h, false)), AgentSupervisor::AgentError);
    EXPECT_TRUE(test::liveProcessesWithArgument(h.reportFile().string()).empty());
    // Killed with its script at once, not asked to drain after it (a worker killed before it could
    // write its report heard nothing either).
    EXPECT_EQ(h.report().value_or(nlohmann::json::object()).value("SIGTERM", 0), 0);
    EXPECT_EQ(h.supervisor->state(), Case::stopped);
}

TEST_F(AgentSupervisorTest, AFailedLaunchReturnsToStoppedSoTheOperatorCanStartAgain) {
    const auto bogus = h.folder / "not-a-program";
    std::ofstream(bogus) << "neither ELF nor script";
    std::filesystem::permissions(bogus, std::filesystem::perms::owner_all);
    auto configuration = h.configuration();
    configuration.executablePath = bogus.string();
    EXPECT_THROW(h.startOrThrow(configuration), SystemError);
    EXPECT_EQ(supervisor().state(), Case::stopped);
    EXPECT_TRUE(supervisor().recentLogs().empty());
    EXPECT_EQ(h.queue.activeTimerCount(), 0u);
    EXPECT_TRUE(supervisor().lastResolvedComputeBudget().has_value());

    h.startAgent(h.configuration());
    EXPECT_EQ(supervisor().state(), Case::online);
}

// The record is how the next run of the host finds the agent: an agent it cannot record is not
// left running, Start says why, and the operator can start once the record can be written again.
TEST(AgentSupervisorRecord, AnAgentWhoseRecordCannotBeWrittenIsEndedAndStartIsRefused) {
    struct RecordCase {
        const char* name;
        std::function<void(const std::filesystem::path& recordFile)> spoil;
        std::function<void(const std::filesystem::path& recordFile)> mend;
        const char* reason;
    };
    const RecordCase cases[] = {
        {"a folder in the record's place",
         [](const auto& file) { std::filesystem::create_directories(file / "occupied"); },
         [](const auto& file) { std::filesystem::remove_all(file); }, "Is a directory"},
        {"a file in the place of its folder",
         [](const auto& file) { std::ofstream(file.parent_path()) << "not a folder"; },
         [](const auto& file) { std::filesystem::remove(file.parent_path()); }, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory home;
        const auto recordFile = home / "Vintrel Host" / "agent-process.json";
        test::AgentSupervisorHarness h(recordFile);
        test::ProcessSweep agents(h.reportFile().string());
        c.spoil(recordFile);

        try {
            h.startOrThrow(h.configuration());
            ADD_FAILURE() << "Start went ahead without a record";
        } catch (const AgentSupervisor::AgentError& error) {
            EXPECT_EQ(error.code(), AgentSupervisor::AgentError::Code::processRecordUnwritable);
            EXPECT_EQ(error.localizedDescription(),
                      "The agent was not started: its process record could not be written to " + recordFile.string() +
                          " (" + c.reason + "). Without that record a later run of Vintrel Host could not find "
                          "the agent.");
        }
        // Ended and reaped before Start said so.
        EXPECT_TRUE(test::liveProcessesWithArgument(h.reportFile().string()).empty());
        EXPECT_FALSE(h.supervisor->agentProcessId());
        EXPECT_EQ(h.supervisor->state(), Case::stopped);
        EXPECT_FALSE(h.logged("Compute budget at start: "));
        EXPECT_EQ(h.queue.activeTimerCount(), 0u);
        // What the killed agent still posts changes nothing (what it wrote while its record was
        // being written is in the log, its token redacted).
        const auto lines = h.supervisor->recentLogs().size();
        h.queue.runPending();
        EXPECT_EQ(h.supervisor->state(), Case::stopped);
        EXPECT_EQ(h.supervisor->recentLogs().size(), lines);
        EXPECT_FALSE(h.logged("Harness-Token"));

        c.mend(recordFile);
        h.startAgent(h.configuration());
        EXPECT_EQ(h.supervisor->state(), Case::online);
        EXPECT_TRUE(AgentProcessRecord(recordFile).read().has_value());
    }
}

// The disk work of the supervisor (the benchmark state, the look for an earlier agent, the
// executable, the benchmark folder, the agent's record) runs only in the jobs it hands to its
// background runner; the agent counts as started only once the record job has written the record.
TEST(AgentSupervisorBackground, TheDiskWorkRunsOnlyInTheBackgroundJobs) {
    using Outcome = AgentSupervisor::StartResult::Outcome;
    test::AgentSupervisorHarness h({}, true);
    test::ProcessSweep agents(h.reportFile().string());
    std::filesystem::create_directories(h.benchmarkRoot());
    std::ofstream(h.benchmarkRoot() / "benchmark-state.json") << R"({"schema":1,"phase":"idle","performance_index":640})";
    // The file came after the supervisor was made: only a job run from now on can read it.
    h.queue.runPending();
    EXPECT_FALSE(h.supervisor->benchmarkState());
    h.runHeldJobs();
    ASSERT_TRUE(h.supervisor->benchmarkState());
    EXPECT_EQ(h.supervisor->benchmarkState()->performanceIndex, 640);
    std::filesystem::remove_all(h.benchmarkRoot());

    std::optional<AgentSupervisor::StartResult> started;
    h.supervisor->start(h.configuration(), test::AgentSupervisorHarness::kToken,
                        [&](const AgentSupervisor::StartResult& r) { started = r; });
    h.queue.runPending();
    EXPECT_EQ(h.supervisor->state(), Case::starting);
    EXPECT_FALSE(h.supervisor->agentProcessId());
    EXPECT_FALSE(std::filesystem::exists(h.benchmarkRoot()));
    // A second Start meanwhile launches nothing.
    std::optional<AgentSupervisor::StartResult> second;
    h.supervisor->start(h.configuration(), test::AgentSupervisorHarness::kToken,
                        [&](const AgentSupervisor::StartResult& r) { second = r; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->outcome, Outcome::alreadyRunning);

    EXPECT_EQ(h.runHeldJobs(), 1u);  // the look, the executable, the benchmark folder and state
    EXPECT_TRUE(std::filesystem::is_directory(h.benchmarkRoot()));
    ASSERT_TRUE(h.supervisor->agentProcessId());
    EXPECT_EQ(h.supervisor->state(), Case::starting);
    EXPECT_FALSE(std::filesystem::exists(h.agentRecordFile));
    EXPECT_FALSE(started.has_value());
    EXPECT_FALSE(h.logged("Compute budget at start: "));

    EXPECT_EQ(h.runHeldJobs(), 1u);  // the record
    const auto record = AgentProcessRecord(h.agentRecordFile).read();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->identity.pid, *h.supervisor->agentProcessId());
    EXPECT_FALSE(record->stopRequested);
    EXPECT_EQ(h.supervisor->state(), Case::online);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->outcome, Outcome::started);
    EXPECT_EQ(test::liveAgentsWithArgument(h.reportFile().string()).size(), 1u);

    ASSERT_TRUE(h.waitForLog("Agent ready"));  // it has taken over its signals
    EXPECT_EQ(h.supervisor->stop(), AgentSupervisor::StopOutcome::draining);
    EXPECT_FALSE(AgentProcessRecord(h.agentRecordFile).read()->stopRequested);
    EXPECT_EQ(h.runHeldJobs(), 1u);  // the stop mark
    EXPECT_TRUE(AgentProcessRecord(h.agentRecordFile).read()->stopRequested);
    h.holdBackground = false;
    test::runHeldJobs(h.held, h.queue);
    ASSERT_TRUE(h.waitForState(Case::stopped));
    EXPECT_FALSE(std::filesystem::exists(h.agentRecordFile));
}

// The application ends right after its Stop (Quit, a signal, an update) and abandons its background
// jobs: the record says the agent was asked before the Stop returns, so the next host does not ask
// it again.
TEST(AgentSupervisorBackground, TheStopOfAnEndingApplicationMarksTheRecordAtOnce) {
    test::AgentSupervisorHarness h({}, true);
    test::ProcessSweep agents(h.reportFile().string());
    h.runHeldJobs();
    std::optional<AgentSupervisor::StartResult> started;
    h.supervisor->start(h.configuration(), test::AgentSupervisorHarness::kToken,
                        [&](const AgentSupervisor::StartResult& r) { started = r; });
    h.runHeldJobs();  // the look, the executable, the benchmark folder and state
    h.runHeldJobs();  // the record
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(started->outcome, AgentSupervisor::StartResult::Outcome::started);
    ASSERT_TRUE(h.waitForLog("Agent ready"));

    EXPECT_EQ(h.supervisor->stopBeforeExit(), AgentSupervisor::StopOutcome::draining);
    EXPECT_TRUE(h.held.empty());
    const auto record = AgentProcessRecord(h.agentRecordFile).read();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->stopRequested);
}

// A Stop wins over a Start that has not yet counted as started, before its launch or while its
// record is written: the Start is cancelled, the state never shows online, and nothing of the
// agent runs on.
TEST(AgentSupervisorBackground, AStopBeforeTheStartCountsWins) {
    using Outcome = AgentSupervisor::StartResult::Outcome;
    const std::pair<const char*, std::size_t> cases[] = {
        {"before the launch", 0},
        {"while the record is written", 1},
    };
    for (const auto& [name, jobsBeforeStop] : cases) {
        SCOPED_TRACE(name);
        test::AgentSupervisorHarness h({}, true);
        test::ProcessSweep agents(h.reportFile().string());
        h.runHeldJobs();
        std::vector<AgentSupervisor::State> shown;
        h.supervisor->addObserver([&](AgentSupervisor::Property property) {
            if (property == AgentSupervisor::Property::state) shown.push_back(h.supervisor->state());
        });
        std::optional<AgentSupervisor::StartResult> started;
        h.supervisor->start(h.configuration(), test::AgentSupervisorHarness::kToken,
                            [&](const AgentSupervisor::StartResult& r) { started = r; });
        for (std::size_t i = 0; i < jobsBeforeStop; ++i) h.runHeldJobs();
        const bool launched = h.supervisor->agentProcessId().has_value();
        EXPECT_EQ(launched, jobsBeforeStop > 0);

        EXPECT_EQ(h.supervisor->stop(), AgentSupervisor::StopOutcome::startCancelled);
        EXPECT_EQ(h.supervisor->state(), launched ? Case::draining : Case::stopped);
        h.holdBackground = false;
        test::runHeldJobs(h.held, h.queue);
        // SIGTERM may reach the agent before it has taken over its signals: then it fails.
        const auto ended = [&] {
            const auto state = h.supervisor->state().value;
            return state == Case::stopped || state == Case::failed;
        };
        ASSERT_TRUE(h.queue.runUntil([&] { return started.has_value() && ended(); }))
            << ::testing::PrintToString(h.supervisor->recentLogs());
        EXPECT_EQ(started->outcome, Outcome::cancelled);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), AgentSupervisor::State(Case::online)), 0);
        EXPECT_FALSE(h.logged("Compute budget at start: "));
        EXPECT_TRUE(test::liveProcessesWithArgument(h.reportFile().string()).empty());
        h.queue.runPending();
        EXPECT_FALSE(std::filesystem::exists(h.agentRecordFile));
    }
}

// Two runs of the host for one home: the first ends while its agent still works, either after
// asking it to stop (Quit, an update, a termination signal) or without a word (a crash). The next
// run shows that agent draining, refuses to start a second one, and is stopped once it has exited;
// the agent hears SIGTERM once and drains to its end.
TEST(AgentSupervisorAcrossRuns, TheNextRunWaitsForTheEarlierAgentToDrainAndStartsNoSecond) {
    const std::pair<const char*, bool> cases[] = {
        {"the earlier run asked it to stop", true},
        {"the earlier run ended without asking", false},
    };
    for (const auto& [name, earlierRunStopped] : cases) {
        SCOPED_TRACE(name);
        test::AgentSupervisorHarness earlier;
        test::ProcessSweep earlierAgents(earlier.reportFile().string());
        earlier.startAgent(earlier.configuration({"--talk", "100", "--drain-for", "1500"}));
        if (earlierRunStopped) {
            earlier.supervisor->stop();
            earlier.queue.runPending();  // its record says so (written off the main thread)
        }

        test::AgentSupervisorHarness next(earlier.agentRecordFile);
        test::ProcessSweep nextAgents(next.reportFile().string());
        AgentSupervisor& supervisor = *next.supervisor;
        next.queue.runPending();  // the look at the record, off the main thread
        EXPECT_EQ(supervisor.state(), Case::draining);
        try {
            next.startOrThrow(next.configuration());
            ADD_FAILURE() << "a second agent was started";
        } catch (const AgentSupervisor::AgentError& error) {
            EXPECT_EQ(error.code(), AgentSupervisor::AgentError::Code::earlierAgentStillDraining);
            EXPECT_EQ(error.localizedDescription(),
                      "The agent from the previous run of Vintrel Host is still finishing its work. Start the "
                      "host again once it has stopped.");
        }
        supervisor.stop();  // it drains already
        EXPECT_EQ(supervisor.state(), Case::draining);
        EXPECT_EQ(test::liveProcessesWithArgument(next.reportFile().string()).size(), 0u);

        ASSERT_TRUE(next.waitForState(Case::stopped));
        const auto report = earlier.report();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ((*report)["SIGTERM"], 1);
        EXPECT_EQ((*report)["drained"], true);
        EXPECT_FALSE(std::filesystem::exists(earlier.agentRecordFile));

        next.startAgent(next.configuration());
        EXPECT_EQ(supervisor.state(), Case::online);
        EXPECT_EQ(test::liveProcessesWithArgument(earlier.reportFile().string()).size(), 0u);
        EXPECT_EQ(test::liveProcessesWithArgument(next.reportFile().string()).size(), 2u);  // its keeper and it
        EXPECT_TRUE(std::filesystem::exists(earlier.agentRecordFile));
    }
}

// The agent of an earlier run is a script that runs its worker without exec, and its host ended
// without waiting for it. Whether the script has ended too (the worker runs on with the token) or
// still runs (its host crashed, so the next run asks it to stop), the next run shows it draining and
// is stopped only once nothing of its group runs; then it starts its own.
TEST(AgentSupervisorAcrossRuns, WhatAnEarlierAgentLeavesOfItsGroupIsEndedBeforeTheNextStart) {
    const std::pair<const char*, bool> cases[] = {
        {"the script has ended", false},
        {"the script still runs", true},
    };
    for (const auto& [name, scriptRuns] : cases) {
        SCOPED_TRACE(name);
        test::ForeignAgent earlier(scriptRuns);
        ASSERT_TRUE(earlier.identity.has_value());
        ASSERT_EQ(earlier.alive().size(), scriptRuns ? 2u : 1u);
        test::TemporaryDirectory folder;
        const auto recordFile = folder / "agent-process.json";
        AgentProcessRecord(recordFile).write({*earlier.identity, !scriptRuns});

        std::optional<std::vector<pid_t>> leftWhenStopped;  // outlives the harness, whose end still notifies
        // The jobs wait, so that the state can be seen while the group is still being ended.
        test::AgentSupervisorHarness next(recordFile, true);
        test::ProcessSweep agents(next.reportFile().string());
        next.supervisor->addObserver([&](AgentSupervisor::Property property) {
            if (property == AgentSupervisor::Property::state && next.supervisor->state() == Case::stopped) {
                leftWhenStopped = earlier.alive();
            }
        });
        next.runHeldJobs();  // the look at the record
        EXPECT_EQ(next.supervisor->state(), Case::draining);
        EXPECT_THROW(next.startOrThrow(next.configuration()), AgentSupervisor::AgentError);
        next.holdBackground = false;
        test::runHeldJobs(next.held, next.queue);
        ASSERT_TRUE(next.waitForState(Case::stopped));
        ASSERT_TRUE(leftWhenStopped.has_value());
        EXPECT_TRUE(leftWhenStopped->empty()) << ::testing::PrintToString(*leftWhenStopped);
        EXPECT_EQ(earlier.sigterms(), 1);
        EXPECT_FALSE(std::filesystem::exists(recordFile));
        next.startAgent(next.configuration());
        EXPECT_EQ(next.supervisor->state(), Case::online);
    }
}

// A record that names no live agent (it ended while no host ran, or its process id now belongs to
// another process) is dropped: the next run is stopped and starts at once.
TEST(AgentSupervisorAcrossRuns, ARecordNamingNoLiveAgentIsDropped) {
    test::TemporaryDirectory folder;
    const auto recordFile = folder / "agent-process.json";
    auto self = ProcessIdentity::of(::getpid());
    ASSERT_TRUE(self.has_value());
    auto reused = *self;
    reused.startTime += 1;
    auto gone = *self;
    gone.pid = 0x3ffffffe;  // beyond any pid_max
    const std::pair<const char*, ProcessIdentity> cases[] = {
        {"its process id now names another process", reused},
        {"no process has its id", gone},
    };
    for (const auto& [name, identity] : cases) {
        SCOPED_TRACE(name);
        AgentProcessRecord(recordFile).write({identity, true});
        test::AgentSupervisorHarness next(recordFile);
        test::ProcessSweep agents(next.reportFile().string());
        next.queue.runPending();  // the look at the record, off the main thread
        EXPECT_EQ(next.supervisor->state(), Case::stopped);
        EXPECT_FALSE(std::filesystem::exists(recordFile));
        next.startAgent(next.configuration());
        EXPECT_EQ(next.supervisor->state(), Case::online);
    }
}

}  // namespace
}  // namespace vintrel
