#include "core/platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/platform/AgentKeeper.h"
#include "core/platform/Error.h"
#include "core/platform/Pidfd.h"
#include "core/platform/ProcessGroup.h"
#include "core/platform/SpawnSignals.h"

extern char** environ;

namespace vintrel {

struct Process::Shared {
    pid_t pid = -1;
    std::optional<ProcessIdentity> identity;
    bool launchedHere = true;  // false: watched only; another process reaps it
    int pidfd = -1;            // the child's, for its signals
    // The keeper's pidfd when the child has one (launched here: this program's child, reaped here;
    // watched: the earlier run's keeper), whose exit is the end; -1 without a keeper.
    int keeperPidfd = -1;
    int statusFd = -1;  // the keeper's reports, when it was launched here
    std::chrono::milliseconds leftoverGrace = ProcessGroup::kLeftoverGrace;
    int readFd = -1;
    std::atomic<bool> running{true};
    std::atomic<bool> disarmed{false};

    // Held while the child is collected, so its group is signalled only while its id names it.
    std::mutex collectMutex;
    bool collected = false;

    // Serialises handler calls with disarming, so no handler runs once the owner is gone.
    std::mutex callMutex;
    OutputHandler onOutput;
    ExitHandler onExit;

    // Output handed out and not yet released.
    std::mutex creditMutex;
    std::condition_variable released;
    std::size_t outstanding = 0;

    ~Shared();
};

namespace {

// The children launched here and not yet forgotten, so a pause signal by process id can go
// through the right pidfd. Both are never destroyed: a detached watcher thread may still finish a
// child after the program's static objects were torn down at exit.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<pid_t, std::weak_ptr<Process::Shared>>& registry() {
    static auto* children = new std::map<pid_t, std::weak_ptr<Process::Shared>>;
    return *children;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::set<std::string> replaced;
    for (const auto& [name, value] : additions) replaced.insert(name);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (replaced.count(text.substr(0, equals)) != 0) continue;
        entries.push_back(text);
    }
    for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void waitForCredit(Process::Shared& shared) {
    std::unique_lock lock(shared.creditMutex);
    shared.released.wait(lock, [&] {
        return shared.outstanding < Process::kMaximumOutstandingBytes || shared.disarmed.load();
    });
}

void deliver(const std::shared_ptr<Process::Shared>& shared, const char* data, std::size_t size) {
    if (shared->disarmed) return;
    {
        std::lock_guard lock(shared->creditMutex);
        shared->outstanding += size;
    }
    std::weak_ptr<Process::Shared> weak = shared;
    std::shared_ptr<const Process::OutputChunk> chunk(new Process::OutputChunk{std::string(data, size)},
                                                      [weak, size](const Process::OutputChunk* released) {
                                                          delete released;
                                                          if (auto owner = weak.lock()) {
                                                              std::lock_guard lock(owner->creditMutex);
                                                              owner->outstanding -= size;
                                                              owner->released.notify_all();
                                                          }
                                                      });
    std::lock_guard lock(shared->callMutex);
    if (!shared->disarmed && shared->onOutput) shared->onOutput(std::move(chunk));
}

int exitStatus(const siginfo_t& info) {
    // CLD_EXITED carries the exit code; CLD_KILLED and CLD_DUMPED carry the signal number.
    return info.si_status;
}

// The pidfd whose readiness ends the watch: the keeper's when there is one, else the child's.
int exitPidfd(const Process::Shared& shared) { return shared.keeperPidfd >= 0 ? shared.keeperPidfd : shared.pidfd; }

// What is left of the child's group once it has ended: ended before the exit is reported, so that
// whoever hears of the exit can rely on nothing of the child's group running on. For a child
// launched here directly and not yet collected its id still names its group; a watched one's
// leftovers are checked one by one. False when some could not be ended, or the group could not
// be told (no identity of the child).
bool endGroupLeftovers(const Process::Shared& shared) {
    auto leader = shared.identity;
    if (!leader && shared.launchedHere) leader = ProcessIdentity::of(shared.pid);  // not yet collected
    if (!leader) return false;
    const bool uncollected = shared.launchedHere && shared.keeperPidfd < 0;
    return ProcessGroup::endLeftovers(*leader, uncollected, shared.leftoverGrace);
}

// Collects the process this program launched (the child, or its keeper); its status, or -1 when
// another collected it.
int collect(Process::Shared& shared) {
    siginfo_t info{};
    for (;;) {
        std::lock_guard collecting(shared.collectMutex);
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(exitPidfd(shared)), &info, WEXITED) == 0) {
            shared.collected = true;
            return exitStatus(info);
        }
        if (errno != EINTR) {
            shared.collected = true;  // reaped elsewhere: the status is unknown
            return -1;
        }
    }
}

// Once the keeper has exited: collects it when it was launched here, and says whether the watch is
// over. It is when the keeper reported the child's ending (reported) or, for another run's keeper,
// when the child has ended too; a keeper that ended before its child can no longer follow what
// the child starts, so the watch goes on with the child itself (keeperLost).
bool keeperEnded(Process::Shared& shared, std::optional<AgentKeeper::Ending>& reported, bool& keeperLost) {
    if (shared.launchedHere) {
        collect(shared);
        reported = AgentKeeper::endingReported(shared.statusFd);
        keeperLost = !reported;
        return !keeperLost;
    }
    pollfd child = {shared.pidfd, POLLIN, 0};
    keeperLost = ::poll(&child, 1, 0) <= 0;
    return !keeperLost;
}

// How the child ended and whether anything of it is left, once the watch is over.
Process::Exit finish(Process::Shared& shared, const std::optional<AgentKeeper::Ending>& reported, bool keeperLost) {
    if (reported) return {reported->status, true};  // the keeper ended all the child started
    // Started directly, watched without a keeper, or outliving its keeper: its group is what can
    // still be followed. The status of a child launched directly is its collection's.
    const bool ended = endGroupLeftovers(shared);
    const bool followed = shared.keeperPidfd < 0 || (!shared.launchedHere && !keeperLost);
    return {shared.launchedHere ? -1 : 0, ended && followed};
}

// Reads the pipe until the child exits, ends what is left of its process group, reads what is left
// in the pipe (bounded, without waiting for a grandchild that still holds it open), reaps the child
// and reports the exit.
void watch(std::shared_ptr<Process::Shared> shared) {
    // Not zero-filled: fresh memory becomes resident only where a read writes, so a quiet child's
    // lines cost a page or two of this buffer, not all 256 KiB.
    const auto storage = std::make_unique_for_overwrite<char[]>(Process::kReadBytes);
    char* const buffer = storage.get();
    bool pipeOpen = shared->readFd >= 0;
    // While the child trickles, the pipe gathers output for a while after each short read: a child
    // that writes a line at a time then costs this thread and the receiver a few wake-ups a second,
    // not one per line. Once a gathered read comes back long, the child is fast and every read
    // follows at once, until a whole second brings less than a trickle again.
    using Clock = std::chrono::steady_clock;
    bool trickling = true;
    bool gather = false;
    auto windowStart = Clock::now();
    std::size_t windowBytes = 0;
    // The keeper's exit ends the watch, unless the child outlives it; then the child's does.
    int watched = exitPidfd(*shared);
    std::optional<AgentKeeper::Ending> reported;
    bool keeperLost = false;
    const auto watchIsOver = [&] {
        if (watched != shared->keeperPidfd || keeperEnded(*shared, reported, keeperLost)) return true;
        watched = shared->pidfd;
        return false;
    };
    for (;;) {
        waitForCredit(*shared);
        const bool gathered = gather;
        if (gather) {
            gather = false;
            pollfd exit = {watched, POLLIN, 0};
            const int ready = ::poll(&exit, 1, static_cast<int>(Process::kTrickleGather.count()));
            if (ready > 0 && watchIsOver()) break;
            if (ready < 0 && errno != EINTR) break;
        }
        pollfd fds[2] = {{watched, POLLIN, 0}, {shared->readFd, POLLIN, 0}};
        const int count = pipeOpen ? 2 : 1;
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot watch any more: fall through to reaping, which waits for the exit
        }
        if (pipeOpen && fds[1].revents != 0) {
            const ssize_t got = ::read(shared->readFd, buffer, Process::kReadBytes);
            if (got > 0) {
                deliver(shared, buffer, static_cast<std::size_t>(got));
                const auto bytes = static_cast<std::size_t>(got);
                const auto now = Clock::now();
                if (trickling && gathered && bytes >= Process::kTrickleBytes) {
                    trickling = false;
                    windowStart = now;
                    windowBytes = 0;
                } else if (!trickling) {
                    windowBytes += bytes;
                    if (now - windowStart >= std::chrono::seconds(1)) {
                        trickling = windowBytes < Process::kTrickleBytes;
                        windowStart = now;
                        windowBytes = 0;
                    }
                }
                gather = trickling && bytes < Process::kTrickleBytes;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipeOpen = false;
            }
        }
        if (fds[0].revents != 0 && watchIsOver()) break;
    }
    Process::Exit exit = finish(*shared, reported, keeperLost);
    shared->running = false;

    if (pipeOpen) {
        const int flags = ::fcntl(shared->readFd, F_GETFL);
        ::fcntl(shared->readFd, F_SETFL, flags | O_NONBLOCK);
        std::size_t drained = 0;
        while (drained < Process::kMaximumDrainAfterExit) {
            waitForCredit(*shared);
            const std::size_t want = std::min(Process::kReadBytes, Process::kMaximumDrainAfterExit - drained);
            const ssize_t got = ::read(shared->readFd, buffer, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            deliver(shared, buffer, static_cast<std::size_t>(got));
            drained += static_cast<std::size_t>(got);
        }
    }
    closeQuietly(shared->readFd);

    if (shared->launchedHere && shared->keeperPidfd < 0) exit.status = collect(*shared);
    std::lock_guard lock(shared->callMutex);
    if (!shared->disarmed && shared->onExit) shared->onExit(exit);
    shared->onOutput = nullptr;
    shared->onExit = nullptr;
}

}  // namespace

Process::Shared::~Shared() {
    closeQuietly(readFd);
    closeQuietly(pidfd);
    closeQuietly(keeperPidfd);
    closeQuietly(statusFd);
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(pid);
    if (it != registry().end() && it->second.expired()) registry().erase(it);
}

std::unique_ptr<Process> Process::launch(const Launch& launch, OutputHandler onOutput, ExitHandler onExit) {
    // The child inherits an ignored SIGPIPE only from an ignoring parent; this program then gets
    // EPIPE from a closed pipe or socket as well, which it handles everywhere.
    static std::once_flag brokenPipeIgnored;
    std::call_once(brokenPipeIgnored, [] { ::signal(SIGPIPE, SIG_IGN); });

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw SystemError::fromErrno(errno, "Could not create the output pipe");
    // A roomier pipe lets a talkative child write on while the watcher hands a chunk over, and lets
    // the watcher take more per read: fewer wake-ups on both sides. Best effort: the system's
    // default size still works.
    (void)::fcntl(pipeFds[0], F_SETPIPE_SZ, static_cast<int>(kReadBytes));

    std::vector<std::string> argumentTexts{launch.executable.string()};
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    auto environmentTexts = mergedEnvironment(launch.environment);
    auto shared = std::make_shared<Shared>();
    shared->leftoverGrace = launch.leftoverGrace;
    if (!launch.keeper.empty()) {
        AgentKeeper::Started started;
        try {
            started = AgentKeeper::start(launch.keeper, launch.leftoverGrace, std::move(argumentTexts),
                                         std::move(environmentTexts), pipeFds[1]);
        } catch (...) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            throw;
        }
        ::close(pipeFds[1]);
        shared->pid = started.childPid;
        shared->pidfd = started.childPidfd;
        shared->keeperPidfd = started.keeperPidfd;
        shared->statusFd = started.statusDescriptor;
        shared->identity = started.childIdentity;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        resetChildSignals(attributes, POSIX_SPAWN_SETSID, {SIGPIPE});
        auto argv = pointers(argumentTexts);
        auto envp = pointers(environmentTexts);
        pid_t pid = -1;
        const int spawnError =
            ::posix_spawn(&pid, launch.executable.c_str(), &actions, &attributes, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        ::close(pipeFds[1]);
        if (spawnError != 0) {
            ::close(pipeFds[0]);
            throw SystemError::fromErrno(spawnError, "Could not launch " + launch.executable.string());
        }
        shared->pid = pid;
        shared->identity = ProcessIdentity::of(pid);
        // The child cannot be reaped before we wait for it, so its process id still names it here.
        shared->pidfd = pidfd::open(pid);
        if (shared->pidfd < 0) {
            const int error = errno;
            ::close(pipeFds[0]);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw SystemError::fromErrno(error, "Could not watch " + launch.executable.string());
        }
    }
    shared->readFd = pipeFds[0];
    shared->onOutput = std::move(onOutput);
    shared->onExit = std::move(onExit);
    {
        std::lock_guard lock(registryMutex());
        registry()[shared->pid] = shared;
    }
    try {
        std::thread(watch, shared).detach();
    } catch (const std::system_error& error) {
        if (shared->keeperPidfd >= 0) AgentKeeper::killAll(shared->keeperPidfd);
        pidfd::sendSignal(shared->pidfd, SIGKILL);
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(exitPidfd(*shared)), nullptr, WEXITED);
        throw SystemError("errno", error.code().value(), "Could not watch " + launch.executable.string());
    }
    return std::unique_ptr<Process>(new Process(std::move(shared)));
}

std::unique_ptr<Process> Process::watchExisting(const ProcessIdentity& identity, ExitHandler onExit) {
    auto shared = std::make_shared<Shared>();
    shared->launchedHere = false;
    shared->pid = identity.pid;
    shared->pidfd = pidfd::open(identity.pid);
    if (shared->pidfd < 0) return nullptr;
    // Checked after the pidfd is open: from here on it holds the process it was opened for, so the
    // identity read now is that process's, and a reused id is told apart by its start.
    if (ProcessIdentity::of(identity.pid) != identity) return nullptr;
    shared->identity = identity;
    // Its keeper, when it has one, exits only once nothing the child started runs. Without one, a
    // child that has ended (a zombie its new parent has not yet reaped) is gone.
    shared->keeperPidfd = AgentKeeper::keeperOf(identity);
    if (const auto stat = ProcessStat::of(identity.pid); shared->keeperPidfd < 0 && (!stat || stat->ended())) {
        return nullptr;
    }
    shared->onExit = std::move(onExit);
    std::thread(watch, shared).detach();
    return std::unique_ptr<Process>(new Process(std::move(shared)));
}

Process::Process(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Process::~Process() {
    {
        std::lock_guard lock(shared_->callMutex);
        shared_->disarmed = true;
    }
    std::lock_guard lock(shared_->creditMutex);
    shared_->released.notify_all();
}

pid_t Process::pid() const noexcept { return shared_->pid; }

const std::optional<ProcessIdentity>& Process::identity() const noexcept { return shared_->identity; }

bool Process::isRunning() const noexcept { return shared_->running; }

int Process::sendSignal(int signal) const {
    return pidfd::sendSignal(shared_->pidfd, signal);
}

int Process::killAll() const {
    std::lock_guard collecting(shared_->collectMutex);
    if (!shared_->launchedHere || shared_->collected) {
        errno = ESRCH;
        return -1;
    }
    if (shared_->keeperPidfd >= 0) return AgentKeeper::killAll(shared_->keeperPidfd);
    return ::kill(-shared_->pid, SIGKILL);
}

std::int32_t Process::signalLaunchedChild(std::int32_t pid, std::int32_t signal) {
    std::shared_ptr<Shared> child;
    {
        std::lock_guard lock(registryMutex());
        const auto it = registry().find(pid);
        if (it != registry().end()) child = it->second.lock();
    }
    if (!child) {
        errno = ESRCH;
        return -1;
    }
    return pidfd::sendSignal(child->pidfd, signal);
}

}  // namespace vintrel
