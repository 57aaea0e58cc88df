#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

// What names one process for good: its id, the moment it started (clock ticks after boot) and the
// boot it started in. A process id alone is reused; the three together never name another process.
struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string bootId;

    // The identity of the live (or not yet reaped) process pid; nothing when there is none.
    static std::optional<ProcessIdentity> of(pid_t pid);

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// What /proc/<pid>/stat tells of a process that this program needs.
struct ProcessStat {
    char state = '?';  // 'Z' for a zombie, 'X' for one being removed
    pid_t parent = 0;
    pid_t processGroup = 0;
    pid_t session = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot

    // The stat of process pid; nothing when there is none (or it cannot be read).
    static std::optional<ProcessStat> of(pid_t pid);
    // Whether the process has ended (a zombie or one being removed).
    bool ended() const noexcept { return state == 'Z' || state == 'X'; }
};

}  // namespace vintrel
