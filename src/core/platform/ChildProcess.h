#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

// How a child process ended: by exiting with a status, or by a signal.
struct ChildTermination {
    bool exited = false;  // true: status is the exit status; false: status is the signal number
    int status = 0;

    friend bool operator==(const ChildTermination&, const ChildTermination&) = default;
};

// A child process started with posix_spawn, watched and waited for on its pidfd. Its output and
// error streams go to the null device; input, environment and working folder are inherited; signal
// handling starts at the defaults. Move-only; signals go through the pidfd, so a reused process id
// is never hit.
class ChildProcess {
public:
    // Starts executable with arguments (argument 0 is the executable's path). Throws SystemError
    // when the program cannot be started.
    static ChildProcess spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed (SIGKILL) and collected, waiting on its pidfd for at most
    // kCollectWait: a killed child ends at once unless it is stuck in the kernel, and then stays a
    // zombie of this program rather than hold up its owner.
    ~ChildProcess();

    static constexpr std::chrono::milliseconds kCollectWait{2000};

    pid_t pid() const noexcept { return pid_; }

    // True while the child runs; collects its ending without blocking once it has ended.
    bool isRunning();

    // Waits up to timeout for the child to end (ProcessExitWait) and collects its ending; true once
    // it has ended. Throws SystemError when the child cannot be watched.
    bool waitForEnd(std::chrono::milliseconds timeout);

    // The ending, once isRunning() or waitForEnd() has seen it.
    const std::optional<ChildTermination>& termination() const noexcept { return termination_; }

    // Sends signal to the child; does nothing once its ending has been collected.
    void sendSignal(int signal);

private:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

    pid_t pid_;
    int pidfd_;
    std::optional<ChildTermination> termination_;
};

}  // namespace vintrel
