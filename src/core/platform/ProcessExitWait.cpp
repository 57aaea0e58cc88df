/*
 * Waits, up to a timeout, for a process to end by polling a pidfd, which becomes readable once the
 * process ends. waitFor opens the pidfd and holds it in a FileDescriptor for the call, then hands
 * the raw descriptor to waitForPidfd for the timed poll.
 */
#include "core/platform/ProcessExitWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/platform/FileDescriptor.h"
#include "core/platform/Pidfd.h"

namespace vintrel {

ProcessExitWait::Outcome ProcessExitWait::waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0) {
        errno = EINVAL;
        return Outcome::unwatchable;
    }
    const FileDescriptor pidfd(pidfd::open(pid));
    // ESRCH means no process holds this id, which counts as ended; any other failure is
    // unwatchable, with errno left for the caller.
    if (!pidfd.valid()) return errno == ESRCH ? Outcome::ended : Outcome::unwatchable;
    return waitForPidfd(pidfd.get(), timeout);
}

ProcessExitWait::Outcome ProcessExitWait::waitForPidfd(int pidfd, std::chrono::milliseconds timeout) {
    // Because the deadline is fixed once, each retry after EINTR waits only for the time that is
    // left, not the whole timeout again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd exit = {pidfd, POLLIN, 0};
        const int ready = ::poll(&exit, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return Outcome::ended;
        if (ready == 0) {
            if (left <= 0) return Outcome::running;
            continue;  // woken before the deadline by a clamped wait
        }
        if (errno != EINTR) return Outcome::unwatchable;
    }
}

}  // namespace vintrel
