#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace vintrel::pidfd {

// The pidfd system calls, called through syscall(): the C library's wrappers are not declared for
// C++ on this system. A pidfd names one process for good, so a reused process id is never hit.

// A close-on-exec pidfd for pid; -1 with errno set when there is no such process.
inline int open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

// Sends signal to the process of pidfd; 0, or -1 with errno set (ESRCH once it has ended).
inline int sendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace vintrel::pidfd
