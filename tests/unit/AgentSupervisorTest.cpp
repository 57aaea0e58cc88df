#include "core/hosting/AgentSupervisor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/connectivity/KeychainError.h"
#include "support/AgentSupervisorHarness.h"
#include "support/ErrorCodeOf.h"
#include "support/HeldJobs.h"

namespace vintrel {
namespace {

using State = AgentSupervisor::State;
using Case = State::Case;

TEST(AgentSupervisorTypesTest, LabelsCaseNamesCausesAndError) {
    const std::tuple<State, const char*, const char*> states[] = {
        {Case::stopped, "Offline", "stopped"},     {Case::starting, "Connecting", "starting"},
        {Case::online, "Online", "online"},        {Case::paused, "Paused", "paused"},
        {Case::draining, "Draining", "draining"},  {State::failed("x"), "Needs attention", "failed"},
    };
    for (const auto& [state, label, name] : states) {
        EXPECT_EQ(state.label(), label);
        EXPECT_EQ(state.caseName(), name);
    }
    EXPECT_NE(State::failed("a"), State::failed("b"));
    EXPECT_EQ(rawValue(AgentSupervisor::PauseCause::battery), "battery");
    EXPECT_EQ(rawValue(AgentSupervisor::PauseCause::thermal), "thermal");
    EXPECT_EQ(wording(AgentSupervisor::PauseCause::battery), "battery power");
    EXPECT_EQ(wording(AgentSupervisor::PauseCause::thermal), "thermal pressure");
    EXPECT_EQ(AgentSupervisor::AgentError().localizedDescription(),
              "The configured agent executable is missing or is not executable.");
}

class AgentSupervisorStartTest : public ::testing::Test {
protected:
    test::AgentSupervisorHarness h;
};

// Each failing check gives its own error and changes nothing but the state shown meanwhile (the
// executable is looked at off the main thread, while the state shows the start).
TEST_F(AgentSupervisorStartTest, ChecksFailInOrderWithoutAnyChange) {
    std::filesystem::create_directories(h.folder / "a-folder");
    std::ofstream(h.folder / "not-executable") << "#!/bin/sh\n";
    h.queue.runPending();  // what the supervisor reads at its creation
    h.notifications.clear();
    enum class Expect { configuration, token, executable };
    struct CheckCase {
        const char* name;
        std::function<void(AgentConfiguration&)> change;
        std::string token;
        Expect expect;
    };
    const CheckCase cases[] = {
        {"five slots before a bad token", [](AgentConfiguration& c) { c.maxSlots = 5; }, "vt_pair_abc", Expect::configuration},
        {"pairing code as token", [](AgentConfiguration&) {}, "vt_pair_abc", Expect::token},
        {"empty token", [](AgentConfiguration&) {}, "", Expect::token},
        {"trailing spaces", [](AgentConfiguration& c) { c.executablePath += "  "; }, "vt_device_x", Expect::executable},
        {"a folder", [&](AgentConfiguration& c) { c.executablePath = (h.folder / "a-folder").string(); }, "vt_device_x", Expect::executable},
        {"not executable", [&](AgentConfiguration& c) { c.executablePath = (h.folder / "not-executable").string(); }, "vt_device_x", Expect::executable},
        {"missing", [&](AgentConfiguration& c) { c.executablePath = (h.folder / "missing").string(); }, "vt_device_x", Expect::executable},
    };
    h.userActive = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = h.configuration();
        c.change(configuration);
        const auto start = [&] { h.startOrThrow(configuration, c.token); };
        switch (c.expect) {
            case Expect::configuration:
                EXPECT_EQ(test::errorCodeOf<AgentConfiguration::ConfigurationError>(start),
                          AgentConfiguration::ConfigurationError::Code::invalidSlots);
                break;
            case Expect::token:
                EXPECT_EQ(test::errorOf<KeychainError>(start), KeychainError::invalidToken());
                break;
            case Expect::executable:
                EXPECT_THROW(start(), AgentSupervisor::AgentError);
                break;
        }
        EXPECT_EQ(h.supervisor->state(), Case::stopped);
        EXPECT_TRUE(h.supervisor->recentLogs().empty());
        for (const auto property : h.notifications) EXPECT_EQ(property, AgentSupervisor::Property::state);
        h.notifications.clear();
        EXPECT_TRUE(h.supervisor->isUserActivelyUsingMac());  // presence is read only after the checks
        EXPECT_FALSE(h.supervisor->lastResolvedComputeBudget().has_value());
        EXPECT_FALSE(std::filesystem::exists(h.benchmarkRoot()));
        EXPECT_EQ(h.queue.activeTimerCount(), 0u);
    }
}

// A start that waits for the keyring is announced first: it shows starting, a stop cancels it, and
// the start it then makes is refused without looking at anything. One given up shows what was before.
TEST_F(AgentSupervisorStartTest, AnAnnouncedStartShowsStartingAndAStopCancelsIt) {
    using Outcome = AgentSupervisor::StartResult::Outcome;
    h.queue.runPending();  // what the supervisor reads at its creation
    const auto ticket = h.supervisor->announceStart();
    EXPECT_EQ(h.supervisor->state(), Case::starting);
    EXPECT_TRUE(h.supervisor->startAnnounced(ticket));
    EXPECT_EQ(h.supervisor->stop(), AgentSupervisor::StopOutcome::startCancelled);
    EXPECT_EQ(h.supervisor->state(), Case::stopped);
    EXPECT_FALSE(h.supervisor->startAnnounced(ticket));

    std::optional<AgentSupervisor::StartResult> result;
    h.supervisor->start(h.configuration(), test::AgentSupervisorHarness::kToken,
                        [&](const AgentSupervisor::StartResult& r) { result = r; }, ticket);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::cancelled);
    EXPECT_EQ(h.queue.runPending(), 0);  // nothing to do off the main thread
    EXPECT_EQ(h.supervisor->state(), Case::stopped);
    EXPECT_FALSE(std::filesystem::exists(h.benchmarkRoot()));

    const auto withdrawn = h.supervisor->announceStart();
    EXPECT_EQ(h.supervisor->state(), Case::starting);
    h.supervisor->withdrawStart(withdrawn);
    EXPECT_EQ(h.supervisor->state(), Case::stopped);
    EXPECT_EQ(h.supervisor->stop(), AgentSupervisor::StopOutcome::stopped);  // nothing left to cancel
}

TEST_F(AgentSupervisorStartTest, WithoutAnAgentTheControlsOnlyLogOrSetStopped) {
    h.supervisor->togglePause();
    h.supervisor->stop();
    EXPECT_EQ(h.supervisor->state(), Case::stopped);
    EXPECT_TRUE(h.notifications.empty());
    EXPECT_TRUE(h.signalsSent.empty());

    EXPECT_FALSE(h.supervisor->requestBenchmarkRerun(std::vector<std::string>{"scratch_disk"}));
    EXPECT_EQ(h.supervisor->recentLogs().back(), "Start the host before re-running the benchmark");
    EXPECT_EQ(h.notifications, std::vector<AgentSupervisor::Property>{AgentSupervisor::Property::recentLogs});
    EXPECT_FALSE(std::filesystem::exists(h.benchmarkRoot()));
    EXPECT_TRUE(h.signalsSent.empty());
}

// The state file (up to 1 MiB) is read off the main thread, at creation too; a re-read publishes
// only a changed value.
TEST_F(AgentSupervisorStartTest, TheBenchmarkStateIsReadAtCreationAndRepublishedOnlyWhenItChanges) {
    const auto root = h.folder / "other-root";
    std::filesystem::create_directories(root);
    const auto write = [&](const std::string& text) { std::ofstream(root / "benchmark-state.json") << text; };
    write(R"({"schema":1,"phase":"idle","performance_index":640})");

    test::HeldJobs jobs;
    AgentSupervisor::Dependencies dependencies;
    dependencies.mainQueue = &h.queue;
    dependencies.thermalMonitor = h.thermal;
    dependencies.benchmarkRoot = root;
    dependencies.agentRecordFile = h.agentRecordFile;
    dependencies.runInBackground = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    auto supervisor = AgentSupervisor::create(dependencies);
    h.queue.runPending();
    EXPECT_FALSE(supervisor->benchmarkState());  // nothing read on the main thread
    EXPECT_FALSE(jobs.empty());
    test::runHeldJobs(jobs, h.queue);
    ASSERT_TRUE(supervisor->benchmarkState());
    EXPECT_EQ(supervisor->benchmarkState()->performanceIndex, 640);
    EXPECT_EQ(supervisor->benchmarkRoot(), root);

    int changes = 0;
    supervisor->addObserver([&](AgentSupervisor::Property property) {
        if (property == AgentSupervisor::Property::benchmarkState) ++changes;
    });
    const auto reload = [&] {
        h.queue.advance(AgentSupervisor::kBenchmarkReloadInterval);
        supervisor->requestBenchmarkReload();
        test::runHeldJobs(jobs, h.queue);
    };
    reload();
    EXPECT_EQ(changes, 0);
    write(R"({"schema":1,"phase":"running"})");
    reload();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(supervisor->benchmarkState()->phase, HostBenchmarkState::Phase::running);
    std::filesystem::remove(root / "benchmark-state.json");
    reload();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(supervisor->benchmarkState());
    reload();
    EXPECT_EQ(changes, 2);
}

// Agent output may announce benchmark news in every chunk: the state file is read off the main
// thread, one read at a time, and requests made meanwhile are served by one more read, which starts
// once the interval since the read before has passed on the main queue's clock.
TEST_F(AgentSupervisorStartTest, BenchmarkReloadsRunInTheBackgroundAndGatherRequests) {
    const auto root = h.folder / "gathered-root";
    std::filesystem::create_directories(root);
    const auto write = [&](const std::string& text) { std::ofstream(root / "benchmark-state.json") << text; };
    std::vector<std::function<void()>> jobs;
    AgentSupervisor::Dependencies dependencies;
    dependencies.mainQueue = &h.queue;
    dependencies.thermalMonitor = h.thermal;
    dependencies.benchmarkRoot = root;
    dependencies.agentRecordFile = h.agentRecordFile;
    dependencies.runInBackground = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    auto supervisor = AgentSupervisor::create(dependencies);
    EXPECT_FALSE(supervisor->benchmarkState());
    // What it reads at its creation (no state file yet, no record).
    for (auto& job : jobs) job();
    jobs.clear();
    h.queue.runPending();
    EXPECT_FALSE(supervisor->benchmarkState());

    write(R"({"schema":1,"phase":"running"})");
    for (int i = 0; i < 100; ++i) supervisor->requestBenchmarkReload();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(supervisor->benchmarkState());  // nothing read on the calling thread
    jobs[0]();
    h.queue.runPending();
    ASSERT_TRUE(supervisor->benchmarkState());
    EXPECT_EQ(supervisor->benchmarkState()->phase, HostBenchmarkState::Phase::running);

    // The 99 requests made during the first read: one more read, once the interval has passed.
    constexpr auto interval = AgentSupervisor::kBenchmarkReloadInterval;
    h.queue.advance(interval - std::chrono::milliseconds(1));
    EXPECT_EQ(jobs.size(), 1u);
    h.queue.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(jobs.size(), 2u);
    write(R"({"schema":1,"phase":"idle"})");
    jobs[1]();
    h.queue.runPending();
    EXPECT_EQ(supervisor->benchmarkState()->phase, HostBenchmarkState::Phase::idle);

    // Nothing asked meanwhile: no read when the interval ends, and the next request reads at once.
    h.queue.advance(interval);
    EXPECT_EQ(jobs.size(), 2u);
    supervisor->requestBenchmarkReload();
    EXPECT_EQ(jobs.size(), 3u);
}

}  // namespace
}  // namespace vintrel
