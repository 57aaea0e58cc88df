#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "core/platform/ProcessIdentity.h"

namespace vintrel {

// What is left of a program's process group once its leader has ended: a script that ran its
// worker without exec leaves the worker behind. Group ids are reused like process ids, so a group
// counts as the leader's only while nothing else holds the leader's id.
class ProcessGroup {
public:
    // How long leftovers have after SIGTERM before they get SIGKILL.
    static constexpr std::chrono::milliseconds kLeftoverGrace{3000};
    // How long killed leftovers are awaited at most.
    static constexpr std::chrono::milliseconds kKilledWait{2000};

    // The live processes (zombies left out) of the group and session that leader led, other than
    // leader itself, that started no earlier than it in its boot. Nothing when another process holds
    // leader's id, or leader is of another boot. Blocks for a scan of /proc.
    static std::vector<pid_t> leftoversOf(const ProcessIdentity& leader);

    // Ends the leftovers of leader's group: SIGTERM, then SIGKILL to those still there after grace.
    // leaderUncollected: leader is this program's child, ended but not yet collected, so its id
    // still names its group, and the group is signalled as one; otherwise each leftover is
    // signalled through its own pidfd once it has been checked again. True when none is left.
    // Blocks up to grace + kKilledWait: never call it on the main thread.
    static bool endLeftovers(const ProcessIdentity& leader, bool leaderUncollected,
                             std::chrono::milliseconds grace = kLeftoverGrace);
};

}  // namespace vintrel
