#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/NativeUpdateHelperExitStatus.h"

namespace vintrel {

class NativeUpdateInstaller;

// The update helper program: started by the application from inside its bundle after staging an
// update, it waits for the application to exit, completes the staged transaction in the
// embedded-helper role, relaunches the application and tells the outcome by its exit status.
namespace update_helper {

// The failure kinds, each with its exit status as its value.
enum class HelperExit : std::int32_t {
    invalidInvocation = native_update_helper_exit::invalidInvocation,
    parentDidNotExit = native_update_helper_exit::parentDidNotExit,
    installFailed = native_update_helper_exit::installFailed,
    relaunchFailed = native_update_helper_exit::relaunchFailed,
};

// The exit status of a failure kind.
std::int32_t exitStatus(HelperExit exit);

// The text of a failure line: "VintrelUpdateHelper: <message>\n".
std::string failureLine(std::string_view message);

// Writes the failure line to standard error in one write and exits with exit's status.
[[noreturn]] void fail(std::string_view message, HelperExit exit);

// The process id of "--parent-pid <id>" when arguments (program path first) are exactly that and
// the id is a decimal 32-bit integer (optional sign, ASCII digits) greater than 1; else nothing.
std::optional<std::int32_t> parentProcessId(const std::vector<std::string>& arguments);

// The application bundle whose Contents/Helpers folder holds programPath (resolved against the
// current directory; BundleLayout::bundleOfProgram) when its name is one of
// BundleLayout::acceptedBundleNames; else nothing.
std::optional<std::filesystem::path> applicationURLForEmbeddedHelper(const std::string& programPath);

// The installed bundle path of the transaction pending in stateDirectory when programPath lies in
// the helpers folder of that transaction's backup or candidate bundle (named by the journal, beside the installed
// path); else nothing. A swap stopped between its two moves leaves nothing at the installed path, so the only helpers
// left to finish it are those inside the two moved-aside bundles.
std::optional<std::filesystem::path> applicationURLForTransactionBundle(const std::string& programPath,
                                                                        const std::filesystem::path& stateDirectory);

// Waits on pid's pidfd until it has ended (a zombie has) or timeout has passed; true exactly when it
// has ended or is gone. A process that cannot be watched counts as running.
bool waitForParentToExit(std::int32_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts the bundle's Contents/MacOS/<CFBundleExecutable> as a new instance in a session of its
// own; throws when its metadata is unusable or the program cannot be started.
void relaunch(const std::filesystem::path& appURL);

// The whole program: returns 0 on success; every failure ends the process through fail().
// makeInstaller builds the embedded-helper installer once the application has exited.
int run(const std::vector<std::string>& arguments, const std::function<NativeUpdateInstaller()>& makeInstaller);

}  // namespace update_helper
}  // namespace vintrel
