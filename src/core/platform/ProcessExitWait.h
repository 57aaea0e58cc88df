#pragma once

#include <sys/types.h>

#include <chrono>

namespace vintrel {

// A bounded wait for any process's end through a pidfd: the calling thread sleeps in poll(2) until
// the process ends or the time is up, so an end is seen at once and nothing polls in a loop. A
// process that has ended but is not yet reaped (a zombie) has ended.
class ProcessExitWait {
public:
    ProcessExitWait() = delete;

    // What a wait saw: the process ended (or never existed), it still runs at the end of the time,
    // or it cannot be watched (no pidfd for it; errno tells why).
    enum class Outcome { ended, running, unwatchable };

    // Waits up to timeout for process pid to end.
    static Outcome waitFor(pid_t pid, std::chrono::milliseconds timeout);

    // The same wait on a pidfd the caller holds (never closed here).
    static Outcome waitForPidfd(int pidfd, std::chrono::milliseconds timeout);
};

}  // namespace vintrel
