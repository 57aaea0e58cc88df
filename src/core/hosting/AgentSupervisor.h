#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/hosting/AgentConfiguration.h"
#include "core/hosting/AgentLogRing.h"
#include "core/hosting/AgentProcessRecord.h"
#include "core/hosting/HostBenchmarkState.h"
#include "core/hosting/HostBenchmarkStateStore.h"
#include "core/hosting/HostComputeBudgetPolicy.h"
#include "core/hosting/ThermalPressureMonitor.h"
#include "core/platform/Error.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Process.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// The one long-lived controller of the agent program: starts it with the operator's configuration
// and the device token in its environment, keeps its output in a log ring, pauses and resumes it by
// signal for the operator, battery power and thermal pressure, asks it to re-run benchmarks and
// stops it. Lives on the main thread: every member must be called there. Create it with create().
class AgentSupervisor : public std::enable_shared_from_this<AgentSupervisor> {
public:
    // The lifecycle of the agent as the user interface shows it.
    struct State {
        enum class Case { stopped, starting, online, paused, draining, failed };

        Case value = Case::stopped;
        std::string message;  // why it failed; empty for the other cases

        State(Case c = Case::stopped) : value(c) {}  // NOLINT: a case converts to its state
        static State failed(std::string message);

        // "Offline", "Connecting", "Online", "Paused", "Draining" or "Needs attention".
        std::string label() const;
        // The case name the browser page receives ("stopped", ..., "failed").
        std::string caseName() const;

        friend bool operator==(const State&, const State&) = default;
    };

    // An automatic reason to pause the agent.
    enum class PauseCause { battery, thermal };

    // The configured agent program cannot be started.
    class AgentError : public Error {
    public:
        enum class Code {
            executableUnavailable,
            // An agent launched by an earlier run of the host for this home has not exited yet.
            earlierAgentStillDraining,
            // The agent's process record could not be written, so the agent was ended at once.
            processRecordUnwritable,
        };
        explicit AgentError(Code code = Code::executableUnavailable) : code_(code) {}
        // processRecordUnwritable: the record's path and the system's reason.
        static AgentError processRecordUnwritable(std::filesystem::path recordFile, std::string reason);
        Code code() const noexcept { return code_; }
        std::string localizedDescription() const override;
        friend bool operator==(const AgentError& a, const AgentError& b) {
            return a.code_ == b.code_ && a.recordFile_ == b.recordFile_ && a.reason_ == b.reason_;
        }

    private:
        Code code_;
        std::filesystem::path recordFile_;
        std::string reason_;
    };

    // Sends a signal to a process id; 0 on success.
    using PauseSignalSender = std::function<std::int32_t(std::int32_t pid, std::int32_t signal)>;

    // What the supervisor uses from the system; the defaults are the real probes.
    struct Dependencies {
        // The main thread's queue; it must outlive the supervisor.
        MainQueue* mainQueue = nullptr;
        // The thermal level source (held strongly); none observes nothing.
        std::shared_ptr<ThermalStateObserving> thermalMonitor;
        // The standard user defaults, where the capacity probe result is kept.
        std::shared_ptr<const UserDefaults> userDefaults;
        // Pause and re-run signals; the default reaches only children this program launched, through their pidfd.
        PauseSignalSender pauseSignalSender = &Process::signalLaunchedChild;
        // The folder of the agent's benchmark files.
        std::filesystem::path benchmarkRoot;
        // Where the running agent is recorded for the next run of the host (AgentProcessRecord).
        std::filesystem::path agentRecordFile;
        // The keeper program every agent is started through (Process::Launch::keeper); by default
        // MainBundle::agentKeeperOfRunningProgram(). Without one, Start is refused with the launch's
        // SystemError.
        std::filesystem::path agentKeeper;
        // True on battery power.
        std::function<bool()> isOnBattery;
        // True while the operator uses the machine (idle below 90 s, or unknown).
        std::function<bool()> isUserActivelyUsingMac;
        // The processor brand string of a fresh hardware snapshot.
        std::function<std::string()> chipBrandString;
        // Runs a blocking job (reading the benchmark state file) off the main thread; the job
        // posts its result to mainQueue. Required: the application passes its background jobs' runner.
        std::function<void(std::function<void()>)> runInBackground;
    };

    // Re-reads of the benchmark state file that agent output asks for start at most this often.
    static constexpr std::chrono::milliseconds kBenchmarkReloadInterval{250};

    // A published property, as named in change notifications.
    enum class Property {
        state,
        recentLogs,
        activePauseCauses,
        thermalPressureLevel,
        isUserActivelyUsingMac,
        lastResolvedComputeBudget,
        benchmarkState,
    };
    // Called on the main thread after a published property changed.
    using Observer = std::function<void(Property)>;

    // mainQueue and runInBackground must be set (std::invalid_argument otherwise). Fills the unset
    // probes of dependencies with the real ones (power source, X11 idle time,
    // hardware snapshot, the default benchmark root and agent record), then reads the benchmark
    // state file. An agent that an earlier run of the host launched and that still lives is shown
    // as draining until it, its keeper and what is left of its process group have ended (then
    // stopped); one
    // that was never asked to stop (its host crashed) is asked now, with SIGTERM. One that has ended
    // while processes of its group run on is shown as draining while those are ended. The caller
    // holds the home (HostInstance): no other live host may own the recorded agent.
    static std::shared_ptr<AgentSupervisor> create(Dependencies dependencies);
    ~AgentSupervisor();
    AgentSupervisor(const AgentSupervisor&) = delete;
    AgentSupervisor& operator=(const AgentSupervisor&) = delete;

    // Starts the agent unless one runs (or has not yet exited). Throws, in this order of checking:
    // AgentError::earlierAgentStillDraining while an agent of an earlier run of the host lives,
    // AgentConfiguration::ConfigurationError, KeychainError::invalidToken for a token without the
    // "vt_device_" prefix, AgentError::executableUnavailable, the launch's SystemError (the agent
    // keeper missing among its causes), and AgentError::processRecordUnwritable when the agent's
    // process record cannot be written (the agent and all it started are then killed and the agent
    // reaped before this returns). After the last two the state returns to stopped. The agent
    // counts as started only once its record is on disk.
    void start(const AgentConfiguration& configuration, const std::string& deviceToken);
    // The operator's pause or resume; does nothing without a running agent or while a policy pause holds.
    void togglePause();
    // Writes the re-run request (absent or empty: the agent chooses) and signals the agent with
    // SIGUSR2. True when written and signalled; failures are logged.
    bool requestBenchmarkRerun(const std::optional<std::vector<std::string>>& tests);
    // Asks a running agent to finish: SIGTERM to the agent alone, draining until it and all it
    // started have ended (stopped or failed by its status; failed too when some of that could not
    // be ended); without one, sets stopped. An agent of an earlier run already
    // drains: it is left to finish.
    void stop();
    // Re-reads the benchmark state file; publishes only a changed value.
    void reloadBenchmarkState();
    // Re-reads the benchmark state file off the main thread and publishes a changed value there.
    // Requests made while a read is under way are served together by one more read, which starts
    // no sooner than kBenchmarkReloadInterval (on the main queue's clock) after the one before.
    void requestBenchmarkReload();

    // Registers an observer; the id removes it.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    const State& state() const noexcept { return state_; }
    // Newest agent output and supervisor event lines, oldest first, at most 200.
    const std::deque<std::string>& recentLogs() const noexcept { return log_.lines(); }
    const std::set<PauseCause>& activePauseCauses() const noexcept { return activePauseCauses_; }
    ThermalPressureLevel thermalPressureLevel() const noexcept { return thermalPressureLevel_; }
    bool isUserActivelyUsingMac() const noexcept { return isUserActivelyUsingMac_; }
    const std::optional<HostComputeBudgetPolicy::ResolvedComputeBudget>& lastResolvedComputeBudget() const noexcept {
        return lastResolvedComputeBudget_;
    }
    const std::optional<HostBenchmarkState>& benchmarkState() const noexcept { return benchmarkState_; }
    const std::filesystem::path& benchmarkRoot() const noexcept { return dependencies_.benchmarkRoot; }
    // The agent's process id from its launch until its exit has been handled.
    std::optional<std::int32_t> agentProcessId() const;

private:
    explicit AgentSupervisor(Dependencies dependencies);

    HostComputeBudgetPolicy::ResolvedComputeBudget budget(const AgentConfiguration& c, bool inUse) const;
    std::vector<std::pair<std::string, std::string>> agentEnvironment(const AgentConfiguration& c,
                                                                      const std::string& deviceToken,
                                                                      const HostComputeBudgetPolicy::ResolvedComputeBudget& current);
    void appendLog(const std::string& text);
    void appendOutput(const std::string& bytes);
    void handleExit(const Process::Exit& exit);
    // Set on the watcher thread once a launched agent has been reaped.
    struct ExitLatch;
    // Records the agent just launched; when that fails, ends it at once and throws.
    void recordLaunchedAgentOrEndIt(const std::shared_ptr<ExitLatch>& exited);
    // Looks for a live agent of an earlier run in the record and watches it; true when one lives.
    bool adoptRecordedAgent();
    // nothingLeft: Process::Exit::nothingLeft of its end.
    void handleEarlierAgentExit(bool nothingLeft);
    // Ends, off the main thread, what is left of the group of an earlier run's agent that has ended;
    // draining until then.
    void endEarlierLeftovers(const ProcessIdentity& agent);
    // Removes the agent record when it names identity.
    void forgetRecordOf(const std::optional<ProcessIdentity>& identity);
    void applyPowerCheck();
    void handleThermalReport(std::uint64_t observation, ThermalPressureLevel level);
    void stopThermalObserving();
    void reconcileRemotePauseState();
    bool agentRuns() const;
    void setState(State state);
    void setCause(PauseCause cause, bool active);
    void notify(Property property);
    // Starts the wanted re-read unless one runs or the interval since the last has not passed.
    void startBenchmarkReloadWhenDue();
    void applyBenchmarkState(std::optional<HostBenchmarkState> loaded);

    Dependencies dependencies_;
    MainQueue& mainQueue_;

    State state_;
    AgentLogRing log_;
    std::set<PauseCause> activePauseCauses_;
    ThermalPressureLevel thermalPressureLevel_ = ThermalPressureLevel::nominal;
    bool isUserActivelyUsingMac_ = true;
    std::optional<HostComputeBudgetPolicy::ResolvedComputeBudget> lastResolvedComputeBudget_;
    std::optional<HostBenchmarkState> benchmarkState_;
    bool benchmarkReloadRunning_ = false;
    bool benchmarkReloadWanted_ = false;
    // Set from the start of a re-read until kBenchmarkReloadInterval has passed.
    std::unique_ptr<RepeatingTimer> benchmarkReloadInterval_;
    // The state file as the last background reload found it; nothing: read it next time.
    std::optional<HostBenchmarkStateStore::FileStamp> benchmarkFileStamp_;

    std::unique_ptr<Process> process_;
    // Which launch the output and exit handlers speak for; 0 while none is current, so what an
    // abandoned launch still posts is dropped.
    std::uint64_t currentLaunch_ = 0;
    std::uint64_t launches_ = 0;
    // An agent that an earlier run of the host launched, watched until it exits.
    std::unique_ptr<Process> earlierAgent_;
    // Set while the leftovers of an ended earlier agent's group are being ended.
    bool endingEarlierLeftovers_ = false;
    std::unique_ptr<RepeatingTimer> powerTimer_;
    std::unique_ptr<RepeatingTimer> presenceTimer_;
    bool manuallyPaused_ = false;
    bool remotePausedShadow_ = false;
    bool pauseOnThermalPressure_ = false;  // as configured at the last start
    std::uint64_t thermalObservation_ = 0;  // the current observation; 0 while not observing
    std::uint64_t thermalObservationsStarted_ = 0;

    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserverId_ = 1;
};

// "battery" or "thermal".
std::string rawValue(AgentSupervisor::PauseCause cause);
// How logs and the application word a cause: "battery power" or "thermal pressure".
std::string wording(AgentSupervisor::PauseCause cause);

}  // namespace vintrel
