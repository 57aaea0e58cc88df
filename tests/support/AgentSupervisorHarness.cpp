/*
 * Builds one AgentSupervisor whose dependencies are fields of the harness, so a test steers power,
 * presence, thermal state and signal delivery by setting those fields while the supervisor runs.
 * Every wait helper drives the manual main queue through runUntil with a condition checked between
 * queued jobs. Background jobs either join that queue or sit in held until runHeldJobs. startAgent
 * and startAndWait go through supervisor->start and wait for its completion callback, and the
 * destructor kills any agent still running and waits for the supervisor to notice.
 */
#include "support/AgentSupervisorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include "core/platform/Process.h"
#include "support/TestPaths.h"

namespace vintrel::test {

AgentSupervisorHarness::AgentSupervisorHarness(std::filesystem::path recordFile, bool hold)
    : holdBackground(hold), agentRecordFile(recordFile.empty() ? folder / "agent-process.json" : std::move(recordFile)) {
    AgentSupervisor::Dependencies dependencies;
    dependencies.agentRecordFile = agentRecordFile;
    dependencies.agentKeeper = test::agentKeeper();
    dependencies.mainQueue = &queue;
    dependencies.thermalMonitor = thermal;
    dependencies.userDefaults = defaults;
    dependencies.benchmarkRoot = benchmarkRoot();
    // The signal is recorded before failSignals is checked, so signalsSent also lists sends that
    // were made to fail. With deliverSignals off, the sender reports success without signalling
    // anything.
    dependencies.pauseSignalSender = [this](std::int32_t pid, std::int32_t signal) -> std::int32_t {
        signalsSent.push_back(signal);
        if (failSignals) return -1;
        return deliverSignals ? Process::signalLaunchedChild(pid, signal) : 0;
    };
    dependencies.isOnBattery = [this] { return onBattery; };
    dependencies.isUserActivelyUsingMac = [this] { return userActive; };
    dependencies.chipBrandString = [] { return std::string("Apple M3 Max"); };
    // Background jobs run on the test's thread, after what is already queued, as the main queue
    // runs; or wait until the test runs them.
    dependencies.runInBackground = [this](std::function<void()> job) {
        if (holdBackground) {
            held.push_back(std::move(job));
        } else {
            queue.post(std::move(job));
        }
    };
    supervisor = AgentSupervisor::create(std::move(dependencies));
    // Keeps every property change the supervisor announces, in order, for tests to inspect.
    supervisor->addObserver([this](AgentSupervisor::Property property) { notifications.push_back(property); });
}

AgentSupervisorHarness::~AgentSupervisorHarness() {
    if (const auto pid = supervisor->agentProcessId()) {
        Process::signalLaunchedChild(*pid, SIGKILL);
        // Runs the queue until the supervisor has seen the child end and cleared its process id,
        // so no agent outlives the harness.
        queue.runUntil([&] { return !supervisor->agentProcessId(); });
    }
}

std::filesystem::path AgentSupervisorHarness::fakeAgent() {
    return test::fixtureProgram("fake-agent");
}

AgentConfiguration AgentSupervisorHarness::configuration(std::vector<std::string> arguments) const {
    AgentConfiguration c;
    c.controlPlaneURL = "https://control.example.test";
    c.executablePath = fakeAgent().string();
    c.arguments = {"--report", reportFile().string()};
    c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
    c.region = "eu-west";
    c.maxSlots = 4;
    c.enabledServices = AgentConfiguration::defaultServices(0);
    c.remotionProjectRoot = "";
    // Battery and thermal pausing start off, so only tests that turn them on see those pauses.
    c.pauseOnBattery = false;
    c.pauseOnThermalPressure = false;
    c.maxCpuPercentWhenIdle = 100;
    c.maxCpuPercentWhenInUse = 5;
    return c;
}

std::optional<nlohmann::json> AgentSupervisorHarness::report() const {
    std::ifstream in(reportFile());
    if (!in) return std::nullopt;
    auto json = nlohmann::json::parse(in, nullptr, false);
    // With exceptions off, a partial or malformed document parses to a discarded value, so a
    // report still being written reads as absent instead of throwing.
    if (json.is_discarded()) return std::nullopt;
    return json;
}

bool AgentSupervisorHarness::waitForReport(const std::function<bool(const nlohmann::json&)>& done) {
    return queue.runUntil([&] {
        const auto current = report();
        return current && done(*current);
    });
}

bool AgentSupervisorHarness::logged(const std::string& text) const {
    for (const auto& line : supervisor->recentLogs()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool AgentSupervisorHarness::waitForLog(const std::string& text) {
    return queue.runUntil([&] { return logged(text); });
}

bool AgentSupervisorHarness::waitForState(const AgentSupervisor::State& state) {
    return queue.runUntil([&] { return supervisor->state() == state; });
}

void AgentSupervisorHarness::startAgent(const AgentConfiguration& configuration) {
    const auto readyLines = [&] {
        return std::count(supervisor->recentLogs().begin(), supervisor->recentLogs().end(), "Agent ready");
    };
    const auto readyBefore = readyLines();
    // Removing an earlier report keeps the wait below from passing on a file left by a previous
    // agent; comparing against readyBefore does the same for the "Agent ready" log line.
    std::filesystem::remove(reportFile());
    const auto result = startAndWait(configuration);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->outcome, AgentSupervisor::StartResult::Outcome::started);
    // The agent blocks its signals before it writes the report, so from then on none is lost; its
    // environment lines come before "Agent ready".
    ASSERT_TRUE(queue.runUntil([&] { return report() && readyLines() > readyBefore; }));
}

std::optional<AgentSupervisor::StartResult> AgentSupervisorHarness::startAndWait(const AgentConfiguration& configuration,
                                                                                const std::string& token) {
    // Shared, so the completion callback writes into storage that outlives this frame even if it
    // runs after the bounded wait has given up.
    auto result = std::make_shared<std::optional<AgentSupervisor::StartResult>>();
    supervisor->start(configuration, token, [result](const AgentSupervisor::StartResult& r) { *result = r; });
    queue.runUntil([&] { return result->has_value(); });
    return *result;
}

std::size_t AgentSupervisorHarness::runHeldJobs() {
    // held is cleared after the move, so jobs that the running ones hold go into an empty list and
    // wait for the next call. The count returned covers only the jobs taken here.
    auto jobs = std::move(held);
    held.clear();
    for (auto& job : jobs) job();
    // The main-queue work those jobs posted runs before this returns.
    queue.runPending();
    return jobs.size();
}

void AgentSupervisorHarness::startOrThrow(const AgentConfiguration& configuration, const std::string& token) {
    const auto result = startAndWait(configuration, token);
    if (!result) throw std::runtime_error("the start had no outcome");
    // An outcome without an error returns normally, whatever its outcome value.
    if (result->error) std::rethrow_exception(result->error);
}

}  // namespace vintrel::test
