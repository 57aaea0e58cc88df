#include "core/platform/AgentKeeper.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/platform/AgentKeeperProtocol.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/Pidfd.h"
#include "core/platform/SpawnSignals.h"

namespace vintrel {

namespace {

using agent_keeper::Message;
using agent_keeper::MessageKind;

// How long the keeper has to start its child and say so: a fork and an exec.
constexpr int kLaunchReportMilliseconds = 10000;
// Above the descriptors the keeper is given, so that placing one never overwrites another.
constexpr int kAboveKeeperDescriptors = 10;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int highDuplicate(int fd) {
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, kAboveKeeperDescriptors);
    if (duplicate < 0) throw SystemError::fromErrno(errno, "Could not prepare the agent keeper");
    return duplicate;
}

// Reads one whole message, waiting up to milliseconds (-1: not at all when none is there); false at
// the end of the pipe, on a short read or when the time is up.
bool readMessage(int fd, Message& message, int milliseconds) {
    pollfd ready = {fd, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&ready, 1, milliseconds < 0 ? 0 : milliseconds)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) return false;
    ssize_t got;
    while ((got = ::read(fd, &message, sizeof message)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof message);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

AgentKeeper::Started AgentKeeper::start(const std::filesystem::path& keeper, std::chrono::milliseconds grace,
                                        std::vector<std::string> arguments, std::vector<std::string> environment,
                                        int outputDescriptor) {
    if (keeper.empty()) {
        throw SystemError::fromErrno(ENOENT, std::string("Could not start the agent keeper (") +
                                                 BundleLayout::agentKeeperName + ", not found beside this program)");
    }
    int statusPipe[2];
    int goPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) throw SystemError::fromErrno(errno, "Could not prepare the agent keeper");
    FileDescriptor statusRead(statusPipe[0]);
    FileDescriptor statusWriteLow(statusPipe[1]);
    if (::pipe2(goPipe, O_CLOEXEC) != 0) throw SystemError::fromErrno(errno, "Could not prepare the agent keeper");
    FileDescriptor goReadLow(goPipe[0]);
    FileDescriptor goWrite(goPipe[1]);
    const FileDescriptor statusWrite(highDuplicate(statusWriteLow.get()));
    const FileDescriptor goRead(highDuplicate(goReadLow.get()));
    statusWriteLow.close();
    goReadLow.close();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDERR_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, statusWrite.get(), agent_keeper::kStatusDescriptor);
    ::posix_spawn_file_actions_adddup2(&actions, goRead.get(), agent_keeper::kGoDescriptor);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, agent_keeper::kGoDescriptor + 1);
    // A session of its own: the terminal's hang-up or Ctrl-C reaches this program, not the keeper
    // or the agent. SIGPIPE stays ignored through exec, so the agent's writes to the output pipe fail
    // with EPIPE once this program is gone instead of killing it.
    resetChildSignals(attributes, POSIX_SPAWN_SETSID, {SIGPIPE});

    std::vector<std::string> keeperArguments{keeper.string(), std::to_string(grace.count())};
    keeperArguments.insert(keeperArguments.end(), arguments.begin(), arguments.end());
    auto argv = pointers(keeperArguments);
    auto envp = pointers(environment);
    pid_t keeperPid = -1;
    const int spawnError = ::posix_spawn(&keeperPid, keeper.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) throw SystemError::fromErrno(spawnError, "Could not start the agent keeper " + keeper.string());

    Message message{};
    const bool reported = readMessage(statusRead.get(), message, kLaunchReportMilliseconds);
    if (!reported || message.kind != MessageKind::launched) {
        if (!reported) ::kill(keeperPid, SIGKILL);  // not yet reaped: its id still names it
        reap(keeperPid);
        if (reported && message.kind == MessageKind::notStarted) {
            throw SystemError::fromErrno(message.value, "Could not launch " + arguments.front());
        }
        throw SystemError::fromErrno(EPROTO, "The agent keeper " + keeper.string() + " did not start the agent");
    }

    Started started;
    started.keeperPid = keeperPid;
    started.childPid = message.value;
    started.keeperPidfd = pidfd::open(keeperPid);
    // The keeper reaps nothing before the go below, so the child's id still names the child.
    started.childPidfd = started.keeperPidfd < 0 ? -1 : pidfd::open(started.childPid);
    if (started.childPidfd < 0) {
        const int error = errno;
        ::kill(keeperPid, agent_keeper::kKillAllSignal);
        goWrite.close();
        reap(keeperPid);
        if (started.keeperPidfd >= 0) ::close(started.keeperPidfd);
        throw SystemError::fromErrno(error, "Could not watch " + arguments.front());
    }
    started.childIdentity = ProcessIdentity::of(started.childPid);
    const char go = 1;
    while (::write(goWrite.get(), &go, 1) < 0 && errno == EINTR) {
    }
    started.statusDescriptor = statusRead.release();
    return started;
}

std::optional<AgentKeeper::Ending> AgentKeeper::endingReported(int statusDescriptor) {
    std::optional<Ending> ending;
    Message message{};
    while (readMessage(statusDescriptor, message, -1)) {
        if (message.kind == MessageKind::exited) ending = Ending{message.value, false};
        if (message.kind == MessageKind::killed) ending = Ending{message.value, true};
    }
    return ending;
}

int AgentKeeper::killAll(int keeperPidfd) { return pidfd::sendSignal(keeperPidfd, agent_keeper::kKillAllSignal); }

int AgentKeeper::keeperOf(const ProcessIdentity& child) {
    const auto stat = ProcessStat::of(child.pid);
    if (!stat || stat->startTime != child.startTime || stat->parent <= 1) return -1;
    const int pidfd = pidfd::open(stat->parent);
    if (pidfd < 0) return -1;
    // Checked after the pidfd is open, so the checks concern the process it holds. The kernel keeps
    // the first 15 bytes of a program's file name as its command name.
    const auto command = atomic_file::readRegularFile("/proc/" + std::to_string(stat->parent) + "/comm", 64);
    const std::string_view expected(BundleLayout::agentKeeperName);
    const auto keeperStat = ProcessStat::of(stat->parent);
    const auto childNow = ProcessStat::of(child.pid);
    const bool isKeeper = command && std::string(command->begin(), command->end()) ==
                                         std::string(expected.substr(0, 15)) + "\n";
    if (!isKeeper || !keeperStat || keeperStat->startTime > child.startTime || !childNow ||
        childNow->startTime != child.startTime || childNow->parent != stat->parent) {
        ::close(pidfd);
        return -1;
    }
    return pidfd;
}

}  // namespace vintrel
