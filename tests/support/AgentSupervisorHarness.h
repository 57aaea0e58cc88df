#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hosting/AgentSupervisor.h"
#include "support/FakeThermalStateObserving.h"
#include "support/HeldJobs.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualMainQueue.h"
#include "support/TemporaryDirectory.h"

namespace vintrel::test {

// One supervisor on a manual main queue with fake power, presence, thermal and chip seams, a
// signal sender that records every signal (and forwards it to the real child unless told not to),
// and helpers to drive the fake agent (tests/fixtures/programs/fake-agent.cpp).
class AgentSupervisorHarness {
public:
    static constexpr const char* kToken = "vt_device_Harness-Token_42";

    // agentRecordFile: where the supervisor records its agent; by default one of this harness's own.
    // Two harnesses given one file act as two runs of the host for one home.
    // holdBackground: the supervisor's background jobs wait in held (from its creation on) until the
    // test runs them, while holdBackground stays set; otherwise they run on the main queue, after
    // what is already posted.
    explicit AgentSupervisorHarness(std::filesystem::path agentRecordFile = {}, bool holdBackground = false);
    ~AgentSupervisorHarness();  // ends an agent still running (SIGKILL through its pidfd)

    // A valid configuration that starts the fake agent with a report file and extra arguments.
    AgentConfiguration configuration(std::vector<std::string> arguments = {}) const;
    // The fake agent's report, once written.
    std::optional<nlohmann::json> report() const;
    // Runs the main queue until the report satisfies done (bounded).
    bool waitForReport(const std::function<bool(const nlohmann::json&)>& done);
    // Runs the main queue until a log line contains text (bounded).
    bool waitForLog(const std::string& text);
    // Runs the main queue until the state is state (bounded).
    bool waitForState(const AgentSupervisor::State& state);
    // Starts the fake agent and waits until it has taken over its signals.
    void startAgent(const AgentConfiguration& configuration);
    // Starts and runs the main queue (with the background jobs on it) until the start has an
    // outcome (bounded); nothing when none came.
    std::optional<AgentSupervisor::StartResult> startAndWait(const AgentConfiguration& configuration,
                                                             const std::string& token = kToken);
    // startAndWait, throwing the error of a failed start (and std::runtime_error when no outcome came).
    void startOrThrow(const AgentConfiguration& configuration, const std::string& token = kToken);
    // Whether some log line contains text.
    bool logged(const std::string& text) const;
    // Runs the background jobs held now (not those they hold meanwhile), then the main-queue work
    // they posted; returns how many ran.
    std::size_t runHeldJobs();
    bool holdBackground = false;
    HeldJobs held;
    // Signals sent through the supervisor's sender, in order.
    std::vector<int> signalsSent;

    TemporaryDirectory folder;
    ManualMainQueue queue;
    std::shared_ptr<FakeThermalStateObserving> thermal = std::make_shared<FakeThermalStateObserving>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    bool onBattery = false;
    bool userActive = true;
    bool failSignals = false;     // the sender returns -1 and sends nothing
    bool deliverSignals = true;   // the sender forwards to the child
    std::vector<AgentSupervisor::Property> notifications;
    std::shared_ptr<AgentSupervisor> supervisor;

    std::filesystem::path benchmarkRoot() const { return folder / "benchmarks"; }
    std::filesystem::path reportFile() const { return folder / "report.json"; }
    std::filesystem::path agentRecordFile;
    static std::filesystem::path fakeAgent();
};

}  // namespace vintrel::test
