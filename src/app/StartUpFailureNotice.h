#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/platform/HostInstance.h"

namespace vintrel {

// What the person who launched the host is told when it does not run, and the exit status: the
// same words go to standard error and, where there is a display, into a dialog.
struct StartUpFailureNotice {
    int exitStatus = 0;
    std::string title;
    std::string text;

    // The home's data folder cannot be made or locked (a file in its place, read-only, full);
    // reason is the system's. Exit status 73 (EX_CANTCREAT).
    static StartUpFailureNotice forUnusableDataFolder(const std::string& reason);
    // Why a claim's launch does not run, exit status 75 (EX_TEMPFAIL); nothing for the owner and for
    // a launch the running host answered.
    static std::optional<StartUpFailureNotice> forClaim(HostInstance::Outcome outcome,
                                                        std::optional<uid_t> foreignUser);

    // The text on one line (it names the program), for standard error.
    std::string standardErrorLine() const;
};

}  // namespace vintrel
