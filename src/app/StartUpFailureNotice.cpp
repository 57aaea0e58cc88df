/*
 * Builds the notice shown when the host does not start, with its exit status from sysexits.h, and
 * turns its text into a single line for standard error. All notices share one title.
 */
#include "app/StartUpFailureNotice.h"

#include <sysexits.h>

#include <algorithm>

namespace vintrel {

namespace {

constexpr const char* kTitle = "Vintrel Host cannot start";

}  // namespace

StartUpFailureNotice StartUpFailureNotice::forUnusableDataFolder(const std::string& reason) {
    // The system's reason follows a line break, which standardErrorLine turns into a space.
    return {EX_CANTCREAT, kTitle, "Vintrel Host cannot use its data folder, so it is not running.\n" + reason};
}

std::optional<StartUpFailureNotice> StartUpFailureNotice::forClaim(HostInstance::Outcome outcome,
                                                                   std::optional<uid_t> foreignUser) {
    switch (outcome) {
        // Outcomes where a host runs or answered the launch give no notice.
        case HostInstance::Outcome::owner:
        case HostInstance::Outcome::handedOver:
            return std::nullopt;
        case HostInstance::Outcome::noAnswer:
            return StartUpFailureNotice{
                EX_TEMPFAIL, kTitle,
                "Vintrel Host already runs for this home, but it did not answer.\nTry again in a moment; "
                "if it still does not answer, quit the running Vintrel Host or end its process."};
        case HostInstance::Outcome::addressTaken:
            return StartUpFailureNotice{
                EX_TEMPFAIL, kTitle,
                "Vintrel Host already runs for this home, but a program of another user (user ID " +
                    (foreignUser ? std::to_string(*foreignUser) : std::string("unknown")) +
                    ") holds the address where it answers, so its window cannot be shown from here.\n"
                    "Open it from its tray icon."};
    }
    // Reached only by a value outside the enum's listed cases.
    return std::nullopt;
}

std::string StartUpFailureNotice::standardErrorLine() const {
    std::string line = text;
    // Each line break becomes one space, for example "A\nB" becomes "A B".
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

}  // namespace vintrel
