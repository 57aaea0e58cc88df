#include "support/ForkedChild.h"

#include <unistd.h>

namespace vintrel::test {

pid_t forkChild(std::optional<std::chrono::milliseconds> exitAfter) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe in the child of a process with threads.
    if (!exitAfter) {
        for (;;) ::pause();
    }
    ::usleep(static_cast<useconds_t>(std::chrono::microseconds(*exitAfter).count()));
    ::_exit(0);
}

}  // namespace vintrel::test
