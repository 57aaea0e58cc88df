/*
 * Starts a program with posix_spawn and follows it through a pidfd, so it can be polled, waited on
 * and signalled without a reused process id being taken for it. SpawnSetup owns the spawn
 * attributes and file actions for one start. ChildProcess then holds the pid, the pidfd and, once
 * collected, the termination. isRunning alone collects the child, and waitForEnd and the
 * destructor go through it.
 */
#include "core/platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/Error.h"
#include "core/platform/Pidfd.h"
#include "core/platform/ProcessExitWait.h"
#include "core/platform/SpawnSignals.h"

extern char** environ;

namespace vintrel {

namespace {

// Owns the posix_spawn attribute and file-action objects for the duration of one spawn.
class SpawnSetup {
public:
    // If the second init fails, the first object is destroyed here, because the destructor never
    // runs for a constructor that throws.
    SpawnSetup() {
        if (int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            throw SystemError::fromErrno(error, "Could not prepare a child process");
        }
        if (int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            ::posix_spawnattr_destroy(&attributes_);
            throw SystemError::fromErrno(error, "Could not prepare a child process");
        }
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Standard output goes to /dev/null opened write-only, and standard error is duplicated from
    // it; standard input stays the parent's.
    void configure() {
        check(resetChildSignals(attributes_));
        check(::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
        check(::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO));
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    static void check(int error) {
        if (error != 0) throw SystemError::fromErrno(error, "Could not prepare a child process");
    }

    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

ChildProcess ChildProcess::spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    SpawnSetup setup;
    setup.configure();
    // storage keeps the strings alive while argv points into them; argv[0] is the executable's
    // path and a null pointer ends the list.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(executable.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) throw SystemError::fromErrno(error, "Could not start " + executable.string());
    // Not yet collected, so the id still names the child.
    const int pidfd = pidfd::open(pid);
    // Without a pidfd the child cannot be followed, so it is killed and reaped to leave no zombie;
    // the open's errno is kept because kill and waitpid may change it.
    if (pidfd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw SystemError::fromErrno(openError, "Could not watch " + executable.string());
    }
    return ChildProcess(pid, pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), termination_(other.termination_) {
    other.pid_ = -1;
    other.pidfd_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pidfd_ < 0) return;
    // Bounded by kCollectWait: if the child has not ended by then, the pidfd is closed anyway and
    // the child is not collected here.
    if (isRunning()) {
        sendSignal(SIGKILL);
        ProcessExitWait::waitForPidfd(pidfd_, kCollectWait);
        isRunning();  // collects it once it has ended
    }
    ::close(pidfd_);
}

bool ChildProcess::isRunning() {
    if (pidfd_ < 0 || termination_) return false;
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Collected elsewhere: the ending is unknown, so it counts as a failure.
        termination_ = ChildTermination{false, 0};
        return false;
    }
    // With WNOHANG and no ended child, si_pid stays zero; otherwise the child is reaped now and
    // its ending stored, so later calls answer from termination_.
    if (info.si_pid == 0) return true;  // not ended yet
    termination_ = ChildTermination{info.si_code == CLD_EXITED, info.si_status};
    return false;
}

bool ChildProcess::waitForEnd(std::chrono::milliseconds timeout) {
    if (!isRunning()) return true;
    switch (ProcessExitWait::waitForPidfd(pidfd_, timeout)) {
        case ProcessExitWait::Outcome::ended:
            // ended means the pidfd became readable; true is returned once isRunning has collected
            // the child.
            return !isRunning();
        case ProcessExitWait::Outcome::running:
            return false;
        case ProcessExitWait::Outcome::unwatchable:
            break;
    }
    throw SystemError::fromErrno(errno, "Could not watch a child process");
}

void ChildProcess::sendSignal(int signal) {
    // Once the ending is recorded no signal is sent through the pidfd.
    if (pidfd_ < 0 || termination_) return;
    pidfd::sendSignal(pidfd_, signal);
}

}  // namespace vintrel
