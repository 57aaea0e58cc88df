#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/ProcessGroup.h"
#include "core/platform/ProcessIdentity.h"

namespace vintrel {

// A child program started with posix_spawn whose standard output and standard error share one
// pipe. A watcher thread per child reads the pipe and watches a pidfd, so the exit is seen even when
// a grandchild keeps the pipe open. Signals go through the child's pidfd, so a reused process id is
// never hit. The child outlives this program when it has to: it runs in a session of its own (a
// terminal's hang-up or Ctrl-C reaches this program, not it) and starts with SIGPIPE ignored, so once
// this program is gone its writes to the output pipe fail with EPIPE instead of killing it.
// Started through a keeper (AgentKeeper), everything the child starts is followed whatever group or
// session it moves to, and ended once the child has ended; the keeper's exit is the end reported.
// Started directly, only the child's process group is followed: once the child has ended, what is
// left of its group gets SIGTERM and, after the grace, SIGKILL, on the watcher thread.
class Process {
public:
    // What to start. environment is added to this process's environment in order, each entry
    // replacing a variable of the same name.
    struct Launch {
        std::filesystem::path executable{};
        std::vector<std::string> arguments{};
        std::vector<std::pair<std::string, std::string>> environment{};
        // The keeper program that starts the child and follows all it starts (the bundle's
        // vintrel-agent-keeper); empty: the child is started directly, and only its group is followed.
        std::filesystem::path keeper{};
        // What is left of the child once it has ended has this long between SIGTERM and SIGKILL.
        std::chrono::milliseconds leftoverGrace = ProcessGroup::kLeftoverGrace;
    };

    // How the child ended.
    struct Exit {
        // The exit code, or the signal number when a signal ended the child; -1 when not known.
        int status = 0;
        // False when something the child started may still run: it could not be ended, or could not
        // be followed (a keeper killed before the child ended, a group that /proc does not show).
        bool nothingLeft = true;

        friend bool operator==(const Exit&, const Exit&) = default;
    };

    // A piece of output as read (arbitrary boundaries, raw bytes). While chunks are alive the
    // watcher stops reading once a bounded amount is outstanding, so a flood cannot grow memory.
    struct OutputChunk {
        std::string bytes;
    };
    // Called on the watcher thread with each chunk, in order.
    using OutputHandler = std::function<void(std::shared_ptr<const OutputChunk>)>;
    // Called once on the watcher thread after the last chunk, once what is left of the child has been
    // ended (or could not be).
    using ExitHandler = std::function<void(const Exit& exit)>;

    // Output taken per read at most, and the size asked of the output pipe.
    static constexpr std::size_t kReadBytes = 256 * 1024;
    // Output kept outstanding at most before the watcher waits for chunks to be released.
    static constexpr std::size_t kMaximumOutstandingBytes = 1024 * 1024;
    // While the child writes less than kTrickleBytes per kTrickleGather, a short read is followed
    // by kTrickleGather in which the pipe gathers output unread (the exit still ends the wait at
    // once): a child writing a line at a time is handed over a few times a second, at most
    // kTrickleGather late. A faster child is read without waits.
    static constexpr std::size_t kTrickleBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds kTrickleGather{200};
    // Output still read from the pipe after the exit (what a grandchild may keep writing is cut here).
    static constexpr std::size_t kMaximumDrainAfterExit = 1024 * 1024;

    // Starts the child (stdin from /dev/null, signals at their defaults but SIGPIPE ignored, a new
    // session, no other inherited files), through launch.keeper when one is named. From the first
    // launch on, this program ignores SIGPIPE too (that disposition is what passes through exec).
    // Throws SystemError when the child or the keeper cannot be started (missing, not executable, no
    // resources); without a keeper that was asked for, nothing is started.
    static std::unique_ptr<Process> launch(const Launch& launch, OutputHandler onOutput, ExitHandler onExit);

    // Watches a process this program did not start (one an earlier run of it launched), named by
    // identity, through a pidfd: onExit is called once on a watcher thread when it has ended, its
    // keeper (AgentKeeper::keeperOf) has exited when it has one, and the leftovers of its group
    // (ProcessGroup::leftoversOf) have been ended, with status 0 (the status of another's child is
    // not known here). Nothing when that process is gone (or the id now names another one). Produces
    // no output and is not reaped here.
    static std::unique_ptr<Process> watchExisting(const ProcessIdentity& identity, ExitHandler onExit);

    // After destruction no handler is called again; the watcher still reaps the child when it exits.
    // The child itself is not signalled.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const noexcept;
    // The child's identity as read at its launch; nothing when /proc could not tell it.
    const std::optional<ProcessIdentity>& identity() const noexcept;
    // False once the watcher has seen the exit.
    bool isRunning() const noexcept;
    // Sends signal through the pidfd; 0 on success, otherwise -1 with errno set (ESRCH once exited).
    int sendSignal(int signal) const;
    // Asks the child to finish: SIGTERM, to the child alone.
    int terminate() const { return sendSignal(SIGTERM); }
    // Kills the child (launched here) and what it started at once: through its keeper, or without
    // one its whole process group while the child has not been collected, so its id still names the
    // group. 0 on success, otherwise -1 with errno set (ESRCH once ended or for a watched process).
    int killAll() const;

    // Signals a child that this program launched and has not yet reaped, by its process id, through
    // its pidfd; 0 on success, -1 (errno ESRCH) for any other process id. The supervisor's default
    // pause signal sender.
    static std::int32_t signalLaunchedChild(std::int32_t pid, std::int32_t signal);

    // The state the watcher thread shares with this object (internal).
    struct Shared;

private:
    explicit Process(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace vintrel
