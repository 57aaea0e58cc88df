#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/ProcessIdentity.h"

namespace vintrel {

// This program's side of the agent keeper (src/keeper, protocol in AgentKeeperProtocol.h): the
// process between the host and a child that follows everything the child starts, whatever group
// or session it moves to, and exits only once all of it has ended.
class AgentKeeper {
public:
    AgentKeeper() = delete;

    // A keeper that has launched its child. The descriptors belong to the caller.
    struct Started {
        pid_t keeperPid = -1;
        int keeperPidfd = -1;  // the keeper's exit; it is this program's child, to be reaped
        pid_t childPid = -1;
        int childPidfd = -1;   // the child, for its signals
        std::optional<ProcessIdentity> childIdentity;  // nothing when /proc could not tell it
        int statusDescriptor = -1;
    };

    // How the child ended as the keeper told it: the exit code, or the signal number when a signal
    // ended it.
    struct Ending {
        int status = 0;
        bool bySignal = false;
    };

    // Starts keeper in a session of its own (standard input on the null device, standard output and
    // error on outputDescriptor, SIGPIPE ignored, nothing else inherited), which starts arguments[0]
    // with arguments and environment; leftovers get grace between SIGTERM and SIGKILL. Returns once
    // the child runs and a pidfd names it. Throws SystemError naming the keeper when it cannot be
    // started or fails, and naming arguments[0] when that cannot be started.
    static Started start(const std::filesystem::path& keeper, std::chrono::milliseconds grace,
                         std::vector<std::string> arguments, std::vector<std::string> environment,
                         int outputDescriptor);

    // The ending the keeper reported on statusDescriptor before it exited (read without waiting);
    // nothing when it reported none (it was killed before everything had ended).
    static std::optional<Ending> endingReported(int statusDescriptor);

    // Asks the keeper of keeperPidfd to kill its child and everything the child started at once.
    static int killAll(int keeperPidfd);

    // A pidfd for the keeper of the live process child: its parent, when that is a keeper that started
    // no later than child. -1 when child has no keeper (or is gone).
    static int keeperOf(const ProcessIdentity& child);
};

}  // namespace vintrel
