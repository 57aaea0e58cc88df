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

}  // namespace vintrel
