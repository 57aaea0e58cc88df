#include "core/hosting/AgentSupervisor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "core/connectivity/DeviceTokenStoring.h"
#include "core/connectivity/HostHardwareSnapshot.h"
#include "core/connectivity/KeychainError.h"

#include "core/hosting/HostBenchmarkPaths.h"
#include "core/hosting/HostBenchmarkRerunRequest.h"
#include "core/hosting/HostBenchmarkStateStore.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"
#include "core/hosting/HostPowerSource.h"
#include "core/hosting/HostUserPresenceIdleDetector.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/MainBundle.h"
#include "core/platform/Paths.h"
#include "core/platform/ProcessGroup.h"

namespace vintrel {

namespace {

constexpr auto kPresenceInterval = std::chrono::seconds(15);
constexpr auto kPowerInterval = std::chrono::seconds(30);

std::string text(bool value) { return value ? "true" : "false"; }

// A plain path without a trailing slash.
std::string plainPath(const std::filesystem::path& path) {
    std::string result = path.string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (const auto& item : items) result += (result.empty() ? "" : separator) + item;
    return result;
}

// A regular file (after links) that this user may execute.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// What the system said about a failed write: its own words for an errno, else the whole text.
std::string systemReason(const std::exception& error) {
    if (const auto* system = dynamic_cast<const SystemError*>(&error); system && system->domain() == "errno") {
        return std::generic_category().message(system->code());
    }
    if (const auto* hostError = dynamic_cast<const Error*>(&error)) return hostError->localizedDescription();
    return error.what();
}

}  // namespace

struct AgentSupervisor::Flight {
    enum class Phase {
        preparing,  // the disk work before the launch runs off the main thread
        recording,  // launched; the record is being written off the main thread
        refused,    // the record could not be written: the agent was killed and is being reaped
    };
    StartDone done;
    Phase phase = Phase::preparing;
    bool cancelled = false;  // a stop() came
    AgentConfiguration configuration;
    std::string deviceToken;
    HostComputeBudgetPolicy::ResolvedComputeBudget budget;
    std::exception_ptr refusal;  // refused: what done hears once the agent has been reaped
};

struct AgentSupervisor::EarlierAgentLook {
    std::optional<AgentProcessRecord::Entry> entry;  // a record naming an agent that lives or left a group
    std::shared_ptr<Process> watched;                // that agent, while it lives
    // Set by the watcher just before it posts the exit, so an exit posted before the look was taken
    // over is not lost: 0 while the agent runs, 1 once nothing of it is left, 2 when some of what it
    // started could not be ended.
    std::shared_ptr<std::atomic<int>> exitHeard;
    bool leftovers = false;  // the agent has ended, but processes of its group run on
};

struct AgentSupervisor::Preparation {
    EarlierAgentLook earlier;
    bool executable = false;
    std::optional<HostBenchmarkState> benchmarkState;
};

AgentSupervisor::State AgentSupervisor::State::failed(std::string message) {
    State state(Case::failed);
    state.message = std::move(message);
    return state;
}

std::string AgentSupervisor::State::label() const {
    switch (value) {
        case Case::stopped: return "Offline";
        case Case::starting: return "Connecting";
        case Case::online: return "Online";
        case Case::paused: return "Paused";
        case Case::draining: return "Draining";
        case Case::failed: break;
    }
    return "Needs attention";
}

std::string AgentSupervisor::State::caseName() const {
    switch (value) {
        case Case::stopped: return "stopped";
        case Case::starting: return "starting";
        case Case::online: return "online";
        case Case::paused: return "paused";
        case Case::draining: return "draining";
        case Case::failed: break;
    }
    return "failed";
}

AgentSupervisor::AgentError AgentSupervisor::AgentError::processRecordUnwritable(std::filesystem::path recordFile,
                                                                                 std::string reason) {
    AgentError error(Code::processRecordUnwritable);
    error.recordFile_ = std::move(recordFile);
    error.reason_ = std::move(reason);
    return error;
}

std::string AgentSupervisor::AgentError::localizedDescription() const {
    switch (code_) {
        case Code::earlierAgentStillDraining:
            return "The agent from the previous run of Vintrel Host is still finishing its work. Start the host "
                   "again once it has stopped.";
        case Code::processRecordUnwritable:
            return "The agent was not started: its process record could not be written to " + recordFile_.string() +
                   " (" + reason_ + "). Without that record a later run of Vintrel Host could not find the agent.";
        case Code::executableUnavailable:
            break;
    }
    return "The configured agent executable is missing or is not executable.";
}

std::string rawValue(AgentSupervisor::PauseCause cause) {
    return cause == AgentSupervisor::PauseCause::battery ? "battery" : "thermal";
}

std::string wording(AgentSupervisor::PauseCause cause) {
    return cause == AgentSupervisor::PauseCause::battery ? "battery power" : "thermal pressure";
}

std::shared_ptr<AgentSupervisor> AgentSupervisor::create(Dependencies dependencies) {
    if (dependencies.mainQueue == nullptr) throw std::invalid_argument("AgentSupervisor needs the main queue");
    if (!dependencies.runInBackground) throw std::invalid_argument("AgentSupervisor needs a background runner");
    if (dependencies.benchmarkRoot.empty()) dependencies.benchmarkRoot = HostBenchmarkPaths::defaultRoot();
    if (!dependencies.isOnBattery) dependencies.isOnBattery = [] { return HostPowerSource::isOnBattery(); };
    if (!dependencies.isUserActivelyUsingMac) {
        dependencies.isUserActivelyUsingMac = [] { return HostUserPresenceIdleDetector::isUserActivelyUsingMac(); };
    }
    if (!dependencies.chipBrandString) dependencies.chipBrandString = [] { return HostHardwareSnapshot::current().chip; };
    if (!dependencies.pauseSignalSender) dependencies.pauseSignalSender = &Process::signalLaunchedChild;
    if (dependencies.agentRecordFile.empty()) dependencies.agentRecordFile = AgentProcessRecord::defaultFile();
    if (dependencies.agentKeeper.empty()) dependencies.agentKeeper = MainBundle::agentKeeperOfRunningProgram();
    auto supervisor = std::shared_ptr<AgentSupervisor>(new AgentSupervisor(std::move(dependencies)));
    // Both reads go to the disk (and the look to /proc): off the main thread. The benchmark read
    // counts as a reload under way, so a reload asked for meanwhile follows it.
    std::weak_ptr<AgentSupervisor> weak = supervisor;
    MainQueue* queue = supervisor->dependencies_.mainQueue;
    supervisor->benchmarkReloadRunning_ = true;
    supervisor->dependencies_.runInBackground(
        [weak, queue, file = supervisor->dependencies_.benchmarkRoot / HostBenchmarkPaths::stateFileName] {
            auto reload = HostBenchmarkStateStore::reloadFrom(file, std::nullopt);
            queue->post([weak, reload = std::move(reload)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                self->benchmarkReloadRunning_ = false;
                self->benchmarkFileStamp_ = reload.stamp;
                self->applyBenchmarkState(std::move(reload.state));
                self->startBenchmarkReloadWhenDue();
            });
        });
    supervisor->onRecordLane([weak, queue, file = supervisor->dependencies_.agentRecordFile] {
        auto look = lookForEarlierAgent(file, weak, queue);
        queue->post([weak, look = std::move(look)]() mutable {
            if (auto self = weak.lock()) self->adoptEarlierAgent(std::move(look));
        });
    });
    return supervisor;
}

AgentSupervisor::AgentSupervisor(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), mainQueue_(*dependencies_.mainQueue) {}

AgentSupervisor::~AgentSupervisor() = default;

std::uint64_t AgentSupervisor::addObserver(Observer observer) {
    const auto id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void AgentSupervisor::removeObserver(std::uint64_t id) { observers_.erase(id); }

void AgentSupervisor::notify(Property property) {
    const auto observers = observers_;  // an observer may add or remove observers
    for (const auto& [id, observer] : observers) observer(property);
}

void AgentSupervisor::setState(State state) {
    if (state_ == state) return;
    state_ = std::move(state);
    notify(Property::state);
}

void AgentSupervisor::setCause(PauseCause cause, bool active) {
    const bool changed = active ? activePauseCauses_.insert(cause).second : activePauseCauses_.erase(cause) > 0;
    if (changed) notify(Property::activePauseCauses);
}

HostComputeBudgetPolicy::ResolvedComputeBudget AgentSupervisor::budget(const AgentConfiguration& c, bool inUse) const {
    const auto probe = dependencies_.userDefaults ? HostComputeCapacityProbeStore{}.load(*dependencies_.userDefaults)
                                                  : std::nullopt;
    return c.effectiveRuntimeBudgets(inUse, probe, dependencies_.chipBrandString());
}

std::vector<std::pair<std::string, std::string>> AgentSupervisor::agentEnvironment(
    const AgentConfiguration& c, const std::string& deviceToken,
    const HostComputeBudgetPolicy::ResolvedComputeBudget& current) {
    const auto idle = budget(c, false);
    const auto inUse = budget(c, true);
    const auto dataFolder = Paths::hostDataFolder();

    std::vector<std::pair<std::string, std::string>> environment{
        {"VINTREL_DEVICE_TOKEN", deviceToken},
        {"VINTREL_PUBLIC_BASE_URL", c.controlPlaneURL},
        {"VINTREL_POOL", "org_private"},
        {"VINTREL_REGION", c.region},
        {"VINTREL_AGENT_PAUSED", "false"},
        {"VINTREL_MAX_SLOTS", std::to_string(std::max(idle.effectiveMaxSlots, inUse.effectiveMaxSlots))},
        {"VINTREL_IDLE_SLOTS", std::to_string(idle.effectiveMaxSlots)},
        {"VINTREL_IN_USE_SLOTS", std::to_string(inUse.effectiveMaxSlots)},
        {"VINTREL_MIN_FREE_DISK_GB", std::to_string(c.minimumFreeDiskGB)},
        {"VINTREL_ENABLED_SERVICES", joined(c.enabledServices, ",")},
    };
    if (!c.remotionProjectRoot.empty()) environment.emplace_back("VINTREL_REMOTION_PROJECT_ROOT", c.remotionProjectRoot);
    const std::vector<std::pair<std::string, std::string>> rest{
        {"VINTREL_MAX_CACHE_GB", std::to_string(c.maxCacheGB)},
        {"VINTREL_MAX_SCRATCH_GB", std::to_string(c.maxScratchGB)},
        {"VINTREL_SCRATCH_ROOT", plainPath(dataFolder / "scratch")},
        {"VINTREL_CACHE_ROOT", plainPath(dataFolder / "cache")},
        {"VINTREL_CLEANUP_RECEIPT_ROOT", plainPath(dataFolder / "cleanup-receipts")},
        {"VINTREL_BENCHMARK_ROOT", plainPath(dependencies_.benchmarkRoot)},
        {"VINTREL_SCHEDULE_ENABLED", text(c.scheduleEnabled)},
        {"VINTREL_SCHEDULE_START_HOUR", std::to_string(c.scheduleStartHour)},
        {"VINTREL_SCHEDULE_END_HOUR", std::to_string(c.scheduleEndHour)},
        {"VINTREL_PAUSE_ON_THERMAL_PRESSURE", text(c.pauseOnThermalPressure)},
        {"VINTREL_MAX_CPU_PERCENT_IDLE", std::to_string(c.maxCpuPercentWhenIdle)},
        {"VINTREL_MAX_CPU_PERCENT_IN_USE", std::to_string(c.maxCpuPercentWhenInUse)},
        {"VINTREL_RUNNER_THREAD_COUNT", std::to_string(current.effectiveRunnerThreadCount)},
        {"VINTREL_CHIP", dependencies_.chipBrandString()},
        {"VINTREL_INSTANCES_ENABLED", text(c.containerInstancesEnabled)},
    };
    environment.insert(environment.end(), rest.begin(), rest.end());
    return environment;
}

AgentSupervisor::StartTicket AgentSupervisor::announceStart() {
    const StartTicket ticket = nextTicket_++;
    const bool idle = !process_ && !flight_ && announcedStarts_.empty();
    announcedStarts_.insert(ticket);
    if (idle && (state_.value == State::Case::stopped || state_.value == State::Case::failed)) {
        stateBeforeStart_ = state_;
        setState(State::Case::starting);
    }
    return ticket;
}

void AgentSupervisor::withdrawStart(StartTicket ticket) {
    if (announcedStarts_.erase(ticket) > 0) restoreStateBeforeStart();
}

void AgentSupervisor::restoreStateBeforeStart() {
    if (!announcedStarts_.empty() || flight_ || process_) return;
    if (state_.value == State::Case::starting) setState(stateBeforeStart_);
}

void AgentSupervisor::start(const AgentConfiguration& configuration, const std::string& deviceToken, StartDone done,
                            StartTicket ticket) {
    const auto report = [&done](StartResult::Outcome outcome, std::exception_ptr error = nullptr) {
        if (done) done({outcome, std::move(error)});
    };
    if (ticket != 0 && announcedStarts_.erase(ticket) == 0) {
        // A stop() came while this start waited.
        report(StartResult::Outcome::cancelled);
        return;
    }
    if (process_ || flight_ || refusedAgent_) {
        restoreStateBeforeStart();
        report(StartResult::Outcome::alreadyRunning);
        return;
    }
    AgentConfiguration c;
    try {
        if (earlierAgent_ || endingEarlierLeftovers_) throw AgentError(AgentError::Code::earlierAgentStillDraining);
        c = configuration.validated();
        if (!isDeviceToken(deviceToken)) throw KeychainError::invalidToken();
    } catch (...) {
        restoreStateBeforeStart();
        report(StartResult::Outcome::failed, std::current_exception());
        return;
    }

    auto flight = std::make_shared<Flight>();
    flight->done = std::move(done);
    flight->configuration = std::move(c);
    flight->deviceToken = deviceToken;
    if (state_.value != State::Case::starting) stateBeforeStart_ = state_;
    flight_ = flight;
    setState(State::Case::starting);

    // Asked again at each start: another host of this home may have launched an agent meanwhile.
    // The executable, the benchmark folder and the benchmark state are the disk's too.
    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    MainQueue* queue = &mainQueue_;
    onRecordLane([weak, queue, flight, recordFile = dependencies_.agentRecordFile,
                  root = dependencies_.benchmarkRoot] {
        Preparation preparation;
        preparation.earlier = lookForEarlierAgent(recordFile, weak, queue);
        preparation.executable = isExecutableFile(flight->configuration.executablePath);
        if (preparation.executable) {
            try {
                atomic_file::createDirectories(root, 0700);
            } catch (const SystemError&) {
                // The agent gets the path even when the folder cannot be made.
            }
        }
        preparation.benchmarkState = HostBenchmarkStateStore::load(root);
        queue->post([weak, flight, preparation = std::move(preparation)]() mutable {
            if (auto self = weak.lock()) self->launchPrepared(flight, std::move(preparation));
        });
    });
}

void AgentSupervisor::finish(const std::shared_ptr<Flight>& flight, StartResult result) {
    if (flight_ == flight) flight_.reset();
    if (flight->done) {
        auto done = std::move(flight->done);
        flight->done = nullptr;
        done(result);
    }
}

void AgentSupervisor::finishFailed(const std::shared_ptr<Flight>& flight, std::exception_ptr error) {
    finish(flight, {StartResult::Outcome::failed, std::move(error)});
}

void AgentSupervisor::launchPrepared(const std::shared_ptr<Flight>& flight, Preparation preparation) {
    // Whatever became of the start, an earlier agent found is real.
    const bool earlierAgentLives = adoptEarlierAgent(std::move(preparation.earlier));
    if (flight->cancelled) {
        finish(flight, {StartResult::Outcome::cancelled, nullptr});
        return;
    }
    if (earlierAgentLives) {
        flight_.reset();
        finishFailed(flight, std::make_exception_ptr(AgentError(AgentError::Code::earlierAgentStillDraining)));
        return;
    }
    if (!preparation.executable) {
        flight_.reset();
        restoreStateBeforeStart();
        finishFailed(flight, std::make_exception_ptr(AgentError(AgentError::Code::executableUnavailable)));
        return;
    }
    const AgentConfiguration& c = flight->configuration;
    const bool inUse = dependencies_.isUserActivelyUsingMac();
    if (isUserActivelyUsingMac_ != inUse) {
        isUserActivelyUsingMac_ = inUse;
        notify(Property::isUserActivelyUsingMac);
    }
    flight->budget = budget(c, inUse);
    if (lastResolvedComputeBudget_ != flight->budget) {
        lastResolvedComputeBudget_ = flight->budget;
        notify(Property::lastResolvedComputeBudget);
    }
    auto environment = agentEnvironment(c, flight->deviceToken, flight->budget);
    applyBenchmarkState(std::move(preparation.benchmarkState));

    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    MainQueue* queue = &mainQueue_;
    const auto launch = ++launches_;
    try {
        process_ = Process::launch(
            {.executable = c.executablePath,
             .arguments = c.arguments,
             .environment = std::move(environment),
             .keeper = dependencies_.agentKeeper},
            [weak, queue, launch](std::shared_ptr<const Process::OutputChunk> chunk) {
                queue->post([weak, launch, chunk = std::move(chunk)] {
                    auto self = weak.lock();
                    if (self && self->currentLaunch_ == launch) self->appendOutput(chunk->bytes);
                });
            },
            [weak, queue, launch, flight](const Process::Exit& exit) {
                queue->post([weak, launch, flight, exit] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (self->currentLaunch_ == launch) {
                        self->handleExit(exit);
                    } else if (flight->phase == Flight::Phase::refused) {
                        // Killed for want of a record, and now reaped: the start says why.
                        self->refusedAgent_.reset();
                        self->setState(State::Case::stopped);
                        self->finishFailed(flight, flight->refusal);
                    }
                });
            });
    } catch (...) {
        // Nothing runs: back to stopped, so the operator can start again.
        flight_.reset();
        setState(State::Case::stopped);
        finishFailed(flight, std::current_exception());
        return;
    }
    currentLaunch_ = launch;
    // Before any of its output is taken: the ring redacts the token the agent holds.
    log_.setTokenInUse(flight->deviceToken);
    flight->phase = Flight::Phase::recording;

    // The record is how the next run of the host finds this agent (after Quit, an update or a
    // signal ended this one): an agent it could not find would run beside the next one on the same
    // token. So the agent counts as started only once its record is on disk. The record needs the
    // agent's process id and start time, which exist only once it has been launched.
    const auto identity = process_->identity();
    if (!identity) {
        recordWritten(flight, std::string("the agent's start time could not be read from /proc"));
        return;
    }
    onRecordLane([weak, queue, flight, file = dependencies_.agentRecordFile, entry = AgentProcessRecord::Entry{*identity, false}] {
        std::optional<std::string> failure;
        try {
            AgentProcessRecord(file).write(entry);
        } catch (const std::exception& error) {
            failure = systemReason(error);
        }
        queue->post([weak, flight, failure] {
            if (auto self = weak.lock()) self->recordWritten(flight, failure);
        });
    });
}

void AgentSupervisor::recordWritten(const std::shared_ptr<Flight>& flight, std::optional<std::string> failure) {
    if (flight_ != flight) return;  // the agent has exited meanwhile, which ended the start
    if (failure) {
        // Not recorded: killed before it counts as started, with all it started (a script that runs
        // its worker would leave the worker running with the token, unrecorded).
        // What it wrote is dropped; done hears of it once it has been reaped.
        flight->phase = Flight::Phase::refused;
        flight->refusal =
            std::make_exception_ptr(AgentError::processRecordUnwritable(dependencies_.agentRecordFile, *failure));
        currentLaunch_ = 0;
        process_->killAll();
        refusedAgent_ = std::move(process_);
        return;
    }
    if (flight->cancelled) {
        // A stop() came during the write: the agent drains (its stop record follows this one in the
        // lane) and never counted as started.
        finish(flight, {StartResult::Outcome::cancelled, nullptr});
        return;
    }
    const AgentConfiguration& c = flight->configuration;
    const auto& current = flight->budget;
    setState(State::Case::online);

    appendLog("Compute budget at start: " + std::to_string(current.appliedCpuPercent) + "% " +
              HostComputeBudgetPolicy::ResolvedComputeBudget::rawValue(current.appliedBudgetKind) + " on " +
              current.chipClass + " \u2192 " + std::to_string(current.effectiveMaxSlots) + " slot(s), " +
              std::to_string(current.effectiveRunnerThreadCount) + " threads");

    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    presenceTimer_.reset();
    presenceTimer_ = mainQueue_.scheduleRepeating(kPresenceInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool inUseNow = self->dependencies_.isUserActivelyUsingMac();
        if (self->isUserActivelyUsingMac_ != inUseNow) {
            self->isUserActivelyUsingMac_ = inUseNow;
            self->notify(Property::isUserActivelyUsingMac);
        }
    });

    if (c.pauseOnBattery) {
        applyPowerCheck();
        powerTimer_ = mainQueue_.scheduleRepeating(kPowerInterval, [weak] {
            if (auto self = weak.lock()) self->applyPowerCheck();
        });
    }

    pauseOnThermalPressure_ = c.pauseOnThermalPressure;
    const auto observation = ++thermalObservationsStarted_;
    thermalObservation_ = observation;
    if (dependencies_.thermalMonitor) {
        dependencies_.thermalMonitor->startObserving([weak, observation](ThermalPressureLevel level) {
            if (auto self = weak.lock()) self->handleThermalReport(observation, level);
        });
    }
    finish(flight, {StartResult::Outcome::started, nullptr});
}

void AgentSupervisor::onRecordLane(std::function<void()> job) {
    recordLane_.push_back(std::move(job));
    runNextRecordJob();
}

void AgentSupervisor::runNextRecordJob() {
    if (recordJobRunning_ || recordLane_.empty()) return;
    recordJobRunning_ = true;
    auto job = std::move(recordLane_.front());
    recordLane_.pop_front();
    // The job posts its own result first; this post follows it on the main queue.
    dependencies_.runInBackground([job = std::move(job), weak = weak_from_this(), queue = &mainQueue_] {
        job();
        queue->post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->recordJobRunning_ = false;
            self->runNextRecordJob();
        });
    });
}

void AgentSupervisor::writeRecordLater(AgentProcessRecord::Entry entry) {
    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    onRecordLane([weak, queue = &mainQueue_, file = dependencies_.agentRecordFile, entry] {
        try {
            AgentProcessRecord(file).write(entry);
        } catch (const std::exception& error) {
            queue->post([weak, text = std::string("Could not record the agent's process: ") + error.what()] {
                if (auto self = weak.lock()) self->appendLog(text);
            });
        }
    });
}

void AgentSupervisor::applyPowerCheck() {
    setCause(PauseCause::battery, dependencies_.isOnBattery());
    reconcileRemotePauseState();
}

void AgentSupervisor::handleThermalReport(std::uint64_t observation, ThermalPressureLevel level) {
    if (observation != thermalObservation_) return;  // observing stopped since: a stale report
    if (thermalPressureLevel_ != level) {
        thermalPressureLevel_ = level;
        notify(Property::thermalPressureLevel);
    }
    if (!pauseOnThermalPressure_) return;
    setCause(PauseCause::thermal, shouldPauseNewAdmission(level));
    reconcileRemotePauseState();
}

void AgentSupervisor::stopThermalObserving() {
    thermalObservation_ = 0;
    if (dependencies_.thermalMonitor) dependencies_.thermalMonitor->stopObserving();
}

void AgentSupervisor::appendLog(const std::string& text) {
    const auto before = log_.storedCount();
    const bool benchmark = log_.appendEvent(text);
    if (log_.storedCount() != before) notify(Property::recentLogs);
    if (benchmark) requestBenchmarkReload();
}

void AgentSupervisor::appendOutput(const std::string& bytes) {
    const auto before = log_.storedCount();
    const bool benchmark = log_.appendOutput(bytes);
    if (log_.storedCount() != before) notify(Property::recentLogs);
    if (benchmark) requestBenchmarkReload();
}

void AgentSupervisor::handleExit(const Process::Exit& exit) {
    // The agent's last words (a line without a line feed) go to the ring before the exit is published.
    const auto before = log_.storedCount();
    const bool benchmark = log_.flushOutput();
    if (log_.storedCount() != before) notify(Property::recentLogs);
    if (benchmark) requestBenchmarkReload();

    // While something it started may run on with the token, the record stays: the next Start, or
    // the next run of the host, looks for what is left of the agent again.
    if (exit.nothingLeft) forgetRecordOf(process_ ? process_->identity() : std::nullopt);
    process_.reset();
    powerTimer_.reset();
    presenceTimer_.reset();
    stopThermalObserving();
    if (!activePauseCauses_.empty()) {
        activePauseCauses_.clear();
        notify(Property::activePauseCauses);
    }
    manuallyPaused_ = false;
    remotePausedShadow_ = false;
    if (!exit.nothingLeft) {
        appendLog("The agent has exited, but processes it started could not be ended");
        setState(State::failed("Processes the agent started could not be ended"));
    } else {
        setState(exit.status == 0 ? State(State::Case::stopped)
                                  : State::failed("Agent exited with status " + std::to_string(exit.status)));
    }
    // An agent that exits before its record is written never counted as started.
    if (flight_ && flight_->phase == Flight::Phase::recording) {
        const auto flight = flight_;
        if (flight->cancelled) {
            finish(flight, {StartResult::Outcome::cancelled, nullptr});
        } else {
            finishFailed(flight, std::make_exception_ptr(std::runtime_error("Agent exited with status " +
                                                                            std::to_string(exit.status))));
        }
    }
}

void AgentSupervisor::requestBenchmarkReload() {
    // Agent output can announce benchmark news in every chunk, and the file may be 1 MiB: one
    // read at a time, never on the main thread, and at most one per interval.
    benchmarkReloadWanted_ = true;
    startBenchmarkReloadWhenDue();
}

void AgentSupervisor::startBenchmarkReloadWhenDue() {
    if (!benchmarkReloadWanted_ || benchmarkReloadRunning_ || benchmarkReloadInterval_) return;
    benchmarkReloadWanted_ = false;
    benchmarkReloadRunning_ = true;
    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    benchmarkReloadInterval_ = mainQueue_.scheduleRepeating(kBenchmarkReloadInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->benchmarkReloadInterval_.reset();  // once: the interval has passed
        self->startBenchmarkReloadWhenDue();
    });
    // A file that has not changed since the last read is not read again: an agent that logs
    // benchmark lines all the time would otherwise have a large file decoded four times a second.
    auto job = [weak, queue = &mainQueue_, file = dependencies_.benchmarkRoot / HostBenchmarkPaths::stateFileName,
                known = benchmarkFileStamp_] {
        auto reload = HostBenchmarkStateStore::reloadFrom(file, known);
        queue->post([weak, reload = std::move(reload)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->benchmarkReloadRunning_ = false;
            self->benchmarkFileStamp_ = reload.stamp;
            if (reload.read) self->applyBenchmarkState(std::move(reload.state));
            self->startBenchmarkReloadWhenDue();
        });
    };
    dependencies_.runInBackground(std::move(job));
}

void AgentSupervisor::applyBenchmarkState(std::optional<HostBenchmarkState> loaded) {
    if (loaded == benchmarkState_) return;
    benchmarkState_ = std::move(loaded);
    notify(Property::benchmarkState);
}

std::optional<std::int32_t> AgentSupervisor::agentProcessId() const {
    if (!process_) return std::nullopt;
    return process_->pid();
}

bool AgentSupervisor::agentRuns() const { return process_ && process_->isRunning(); }

void AgentSupervisor::reconcileRemotePauseState() {
    // Only an agent that is online or paused is paused or resumed; never one that drains.
    if (!agentRuns()) return;
    if (state_.value != State::Case::online && state_.value != State::Case::paused) return;
    const bool desired = manuallyPaused_ || !activePauseCauses_.empty();
    if (desired == remotePausedShadow_) return;
    if (dependencies_.pauseSignalSender(process_->pid(), SIGUSR1) != 0) {
        appendLog("Could not update child pause state; the process may have exited");
        return;
    }
    remotePausedShadow_ = desired;
    if (desired) {
        setState(State::Case::paused);
        std::string reason = "the operator";
        if (!activePauseCauses_.empty()) {
            std::vector<std::string> words;
            for (const auto cause : activePauseCauses_) words.push_back(wording(cause));
            std::sort(words.begin(), words.end());
            reason = joined(words, " and ");
        }
        appendLog("Paused by " + reason);
    } else if (state_.value == State::Case::paused) {
        setState(State::Case::online);
        appendLog("Resumed: no pause policy or operator hold remains");
    }
}

void AgentSupervisor::togglePause() {
    if (!agentRuns()) return;
    if (state_.value != State::Case::online && state_.value != State::Case::paused) return;
    if (!activePauseCauses_.empty()) return;
    manuallyPaused_ = !manuallyPaused_;
    reconcileRemotePauseState();
}

bool AgentSupervisor::requestBenchmarkRerun(const std::optional<std::vector<std::string>>& tests) {
    if (!agentRuns()) {
        appendLog("Start the host before re-running the benchmark");
        return false;
    }
    try {
        HostBenchmarkRerunRequest::write(tests, dependencies_.benchmarkRoot);
    } catch (const Error& error) {
        appendLog("Could not save the benchmark re-run request: " + error.localizedDescription());
        return false;
    } catch (const std::exception& error) {
        appendLog(std::string("Could not save the benchmark re-run request: ") + error.what());
        return false;
    }
    if (dependencies_.pauseSignalSender(process_->pid(), SIGUSR2) != 0) {
        appendLog("Could not ask the agent to re-run the benchmark; the process may have exited");
        return false;
    }
    if (tests && !tests->empty()) {
        appendLog("Requested benchmark re-run: " + joined(*tests, ", "));
    } else {
        appendLog("Requested benchmark re-run");
    }
    return true;
}

AgentSupervisor::StopOutcome AgentSupervisor::stop() { return stopAgent(false); }

AgentSupervisor::StopOutcome AgentSupervisor::stopBeforeExit() { return stopAgent(true); }

AgentSupervisor::StopOutcome AgentSupervisor::stopAgent(bool markNow) {
    // A start not yet counted as started is cancelled, wherever it is: waiting for the keyring,
    // for its disk work, or for its record (then the agent just launched drains).
    bool cancelled = !announcedStarts_.empty();
    announcedStarts_.clear();
    if (flight_ && flight_->phase != Flight::Phase::refused) {
        cancelled = cancelled || !flight_->cancelled;
        flight_->cancelled = true;
        // Nothing launched yet: it finishes, cancelled, when its disk work comes back.
        if (flight_->phase == Flight::Phase::preparing) flight_.reset();
    }
    const StopOutcome outcome = cancelled ? StopOutcome::startCancelled : StopOutcome::stopped;
    if (!agentRuns()) {
        // An earlier run's agent drains already, and shows so until it (and its group) has ended;
        // an agent killed for want of a record shows starting until it has been reaped.
        if (!process_ && (earlierAgent_ || endingEarlierLeftovers_ || refusedAgent_)) return outcome;
        setState(State::Case::stopped);
        return outcome;
    }
    setState(State::Case::draining);
    powerTimer_.reset();
    presenceTimer_.reset();
    stopThermalObserving();
    process_->terminate();
    // The host may end right after this (Quit, an update, a signal): the next one must know the
    // agent was asked, so that it does not ask again. Should the write fail, the record still names
    // the agent, and the next host asks once more: a second SIGTERM to a draining agent is harmless.
    if (const auto& identity = process_->identity()) {
        if (markNow) {
            try {
                AgentProcessRecord(dependencies_.agentRecordFile).write({*identity, true});
            } catch (const std::exception& error) {
                appendLog(std::string("Could not record the agent's process: ") + error.what());
            }
        } else {
            writeRecordLater({*identity, true});
        }
    }
    return cancelled ? StopOutcome::startCancelled : StopOutcome::draining;
}

void AgentSupervisor::forgetRecordOf(const std::optional<ProcessIdentity>& identity) {
    if (!identity) return;
    // Only its own entry: another host of this home may have recorded its agent since.
    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    onRecordLane([weak, queue = &mainQueue_, file = dependencies_.agentRecordFile, identity = *identity] {
        const AgentProcessRecord record(file);
        const auto entry = record.read();
        if (!entry || entry->identity != identity) return;
        try {
            record.remove();
        } catch (const std::exception& error) {
            // A record left behind names a process that is gone: the next host finds that and drops it.
            queue->post([weak, text = std::string("Could not remove the agent's process record: ") + error.what()] {
                if (auto self = weak.lock()) self->appendLog(text);
            });
        }
    });
}

AgentSupervisor::EarlierAgentLook AgentSupervisor::lookForEarlierAgent(const std::filesystem::path& recordFile,
                                                                       const std::weak_ptr<AgentSupervisor>& weak,
                                                                       MainQueue* queue) {
    EarlierAgentLook look;
    const AgentProcessRecord record(recordFile);
    look.entry = record.read();
    if (!look.entry) return look;
    look.exitHeard = std::make_shared<std::atomic<int>>(0);
    look.watched =
        Process::watchExisting(look.entry->identity, [weak, queue, heard = look.exitHeard](const Process::Exit& exit) {
            heard->store(exit.nothingLeft ? 1 : 2);
            queue->post([weak, nothingLeft = exit.nothingLeft] {
                if (auto self = weak.lock()) self->handleEarlierAgentExit(nothingLeft);
            });
        });
    if (!look.watched && !ProcessGroup::leftoversOf(look.entry->identity).empty()) {
        // That agent ended while no host watched it, and its group still runs (a worker its script
        // started without exec): the worker has the token, so it counts as the agent until it is gone.
        look.leftovers = true;
        return look;
    }
    if (!look.watched) {
        // That agent is gone (the id may name another process now): the record is stale. Should it
        // stay, the next look drops it again.
        try {
            record.remove();
        } catch (const std::exception&) {
        }
        look.entry.reset();
    }
    return look;
}

bool AgentSupervisor::adoptEarlierAgent(EarlierAgentLook look) {
    if (!look.entry) return earlierAgent_ || endingEarlierLeftovers_;
    if (earlierAgent_ || endingEarlierLeftovers_) return true;  // an earlier look took it over
    if (look.leftovers) {
        endEarlierLeftovers(look.entry->identity);
        return true;
    }
    earlierAgent_ = std::move(look.watched);
    setState(State::Case::draining);
    appendLog("The agent of an earlier run of the host is still running (process " +
              std::to_string(look.entry->identity.pid) + "); waiting for it to drain and exit");
    if (!look.entry->stopRequested) {
        // Its host ended without asking it to stop (a crash): every end of the host drains the agent.
        if (earlierAgent_->terminate() == 0) {
            appendLog("Asked the agent of the earlier run to drain and stop");
            writeRecordLater({look.entry->identity, true});
        }
    }
    // An exit the watcher posted before this look was taken over went unheard: hear it now.
    if (const int heard = look.exitHeard->load(); heard != 0) {
        mainQueue_.post([weak = weak_from_this(), nothingLeft = heard == 1] {
            if (auto self = weak.lock()) self->handleEarlierAgentExit(nothingLeft);
        });
    }
    return true;
}

void AgentSupervisor::endEarlierLeftovers(const ProcessIdentity& agent) {
    endingEarlierLeftovers_ = true;
    setState(State::Case::draining);
    appendLog("The agent of an earlier run of the host has exited, but processes of its group (" +
              std::to_string(agent.pid) + ") still run; ending them");
    std::weak_ptr<AgentSupervisor> weak = weak_from_this();
    dependencies_.runInBackground([weak, queue = &mainQueue_, agent] {
        const bool ended = ProcessGroup::endLeftovers(agent, false);
        queue->post([weak, agent, ended] {
            auto self = weak.lock();
            if (!self) return;
            self->endingEarlierLeftovers_ = false;
            if (!ended) {
                self->appendLog("Some processes of the earlier agent's group did not end");
                self->setState(State::failed("Processes of the earlier agent's group did not end"));
                return;
            }
            self->forgetRecordOf(agent);
            self->appendLog("The processes of the earlier agent's group have ended");
            if (!self->process_) self->setState(State::Case::stopped);
        });
    });
}

void AgentSupervisor::handleEarlierAgentExit(bool nothingLeft) {
    if (!earlierAgent_) return;
    if (!nothingLeft) {
        // The record stays, so that the next look ends what it can find of the agent again.
        earlierAgent_.reset();
        appendLog("The agent of the earlier run has exited, but processes it started could not be ended");
        if (!process_) setState(State::failed("Processes of the earlier agent could not be ended"));
        return;
    }
    forgetRecordOf(earlierAgent_->identity());
    earlierAgent_.reset();
    appendLog("The agent of the earlier run has exited");
    if (!process_) setState(State::Case::stopped);
}

}  // namespace vintrel
