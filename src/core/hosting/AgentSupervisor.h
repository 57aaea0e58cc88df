#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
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
        // Runs a blocking job (reading the benchmark state file, the process record and /proc)
        // off the main thread; the job posts its result to mainQueue. Required: the application
        // passes its background jobs' runner.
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
    // state file and the agent record off the main thread. An agent that an earlier run of the host launched and that still lives is shown
    // as draining until it, its keeper and what is left of its process group have ended (then
    // stopped); one
    // that was never asked to stop (its host crashed) is asked now, with SIGTERM. One that has ended
    // while processes of its group run on is shown as draining while those are ended. The caller
    // holds the home (HostInstance): no other live host may own the recorded agent.
    static std::shared_ptr<AgentSupervisor> create(Dependencies dependencies);
    ~AgentSupervisor();
    AgentSupervisor(const AgentSupervisor&) = delete;
    AgentSupervisor& operator=(const AgentSupervisor&) = delete;

    // What became of a start; given to its StartDone once it has ended one way or another.
    struct StartResult {
        enum class Outcome {
            started,         // the agent runs, and its record is on disk
            alreadyRunning,  // an agent runs (or drains), or another start is under way: nothing new
            cancelled,       // a stop() came first: no agent counts as started (one launched drains)
            failed,          // error says why; no agent runs for it
        };
        Outcome outcome = Outcome::failed;
        std::exception_ptr error;  // failed only
    };
    // Called on the main thread, once per start() (possibly before start() returns).
    using StartDone = std::function<void(const StartResult&)>;
    // A start announced before start() is called (while its caller reads the keyring); 0: none.
    using StartTicket = std::uint64_t;

    // A start is on its way but must wait first (the keyring): from now until start() or
    // withdrawStart() with the ticket, a stopped or failed supervisor shows starting, and stop()
    // cancels the start.
    StartTicket announceStart();
    // The announced start will not call start() (its caller failed before): what was shown before
    // it shows again, unless something else changed the state meanwhile.
    void withdrawStart(StartTicket ticket);
    // Whether the start announced with ticket still waits (no stop() has cancelled it).
    bool startAnnounced(StartTicket ticket) const { return announcedStarts_.contains(ticket); }

    // Starts the agent unless one runs (or has not yet exited) or another start is under way; the
    // disk work (the record of an earlier run's agent, the benchmark state, the agent's process
    // record) runs off the main thread, and done hears the outcome. Fails, in this order of
    // checking, with: AgentError::earlierAgentStillDraining while an agent of an earlier run of the
    // host lives, AgentConfiguration::ConfigurationError, KeychainError::invalidToken for a token
    // without the "vt_device_" prefix, AgentError::executableUnavailable, the launch's SystemError (the agent keeper missing among its causes),
    // and AgentError::processRecordUnwritable when the agent's process record cannot be written
    // (the agent and all it started are then killed, and done hears of it once the agent has been
    // reaped). Shows starting meanwhile; after a failure what was shown before (after the last two:
    // stopped). The agent counts as started (online) only once its record is on disk. A ticket
    // that stop() cancelled gives cancelled at once.
    void start(const AgentConfiguration& configuration, const std::string& deviceToken, StartDone done = {},
               StartTicket ticket = 0);
    // The operator's pause or resume; does nothing without a running agent or while a policy pause holds.
    void togglePause();
    // Writes the re-run request (absent or empty: the agent chooses) and signals the agent with
    // SIGUSR2. True when written and signalled; failures are logged.
    bool requestBenchmarkRerun(const std::optional<std::vector<std::string>>& tests);
    // What stop() did.
    enum class StopOutcome {
        stopped,         // nothing ran: the state is stopped (or an earlier run's agent drains on)
        draining,        // the running agent was asked to finish
        startCancelled,  // a start that had not yet counted as started was cancelled (one launched drains)
    };
    // Cancels every start that is announced or under way, and asks a running agent to finish:
    // SIGTERM to the agent alone, draining until it and all it started have ended (stopped or
    // failed by its status; failed too when some of that could not be ended); without one, sets stopped. An agent of an earlier run already drains: it is left to
    // finish.
    StopOutcome stop();
    // stop() for an application that ends right after it: the record's stop mark is written before
    // this returns, as a background job would be abandoned with the process (and no window waits).
    StopOutcome stopBeforeExit();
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
    // A start from its first check to its outcome.
    struct Flight;
    // What the look at the record of an earlier run's agent found (off the main thread).
    struct EarlierAgentLook;
    // What a start prepares off the main thread before it launches.
    struct Preparation;
    // Looks (off the main thread) for a live agent of an earlier run in the record and watches it.
    static EarlierAgentLook lookForEarlierAgent(const std::filesystem::path& recordFile,
                                                const std::weak_ptr<AgentSupervisor>& weak, MainQueue* queue);
    // Takes over what the look found (main thread); true when an earlier agent lives.
    bool adoptEarlierAgent(EarlierAgentLook look);
    // The start's disk work is done: launches the agent, then records it.
    void launchPrepared(const std::shared_ptr<Flight>& flight, Preparation preparation);
    // The agent's record was written (or not): the agent counts as started, or is killed.
    void recordWritten(const std::shared_ptr<Flight>& flight, std::optional<std::string> failure);
    // Ends flight with result and forgets it when it is the current one.
    void finish(const std::shared_ptr<Flight>& flight, StartResult result);
    void finishFailed(const std::shared_ptr<Flight>& flight, std::exception_ptr error);
    // What was shown before the start comes back when no start is announced or under way.
    void restoreStateBeforeStart();
    // Runs job off the main thread after the record jobs queued before it have finished, so the
    // record's writes, removals and reads happen in the order they were asked for.
    void onRecordLane(std::function<void()> job);
    void runNextRecordJob();
    // Writes entry to the record (in the lane); a failure is logged.
    void writeRecordLater(AgentProcessRecord::Entry entry);
    // stop(); the stop mark is written at once when markNow, else in the lane.
    StopOutcome stopAgent(bool markNow);
    // nothingLeft: Process::Exit::nothingLeft of its end.
    void handleEarlierAgentExit(bool nothingLeft);
    // Ends, off the main thread, what is left of the group of an earlier run's agent that has ended;
    // draining until then.
    void endEarlierLeftovers(const ProcessIdentity& agent);
    // Removes the agent record when it names identity (in the lane).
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
    // The start under way, from its first check until its outcome; nothing while none is.
    std::shared_ptr<Flight> flight_;
    // Starts announced and not yet started or withdrawn, and what was shown before the first.
    std::set<StartTicket> announcedStarts_;
    StartTicket nextTicket_ = 1;
    State stateBeforeStart_;
    // Jobs on the record waiting for the one under way (onRecordLane).
    std::deque<std::function<void()>> recordLane_;
    bool recordJobRunning_ = false;
    // An agent killed because its record could not be written, until it has been reaped.
    std::unique_ptr<Process> refusedAgent_;
    // An agent that an earlier run of the host launched, watched until it exits.
    std::shared_ptr<Process> earlierAgent_;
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
