#pragma once

#include <filesystem>
#include <optional>

namespace vintrel {

// The launch modes the application answers at start-up, before any toolkit object exists.
class NativeUpdateLaunchModes {
public:
    NativeUpdateLaunchModes() = delete;

    // The health-check launch mode: nothing when argv does not ask for it (start up normally),
    // otherwise the status the process must exit with at once.
    static std::optional<int> runHealthCheckIfRequested(int argc, const char* const* argv,
                                                        const std::filesystem::path& bundlePath,
                                                        const std::filesystem::path& stateDirectory);

    // The version-floor commit launch mode, answered through the system's application-role
    // installer (built only when argv asks for it): nothing when argv does not ask for it, otherwise
    // the status the process must exit with at once. Waits on the transaction lock without time-out.
    static std::optional<int> runVersionFloorCommitIfRequested(int argc, const char* const* argv,
                                                               const std::filesystem::path& bundlePath,
                                                               const std::filesystem::path& stateDirectory);

    // The bundle of the running executable (<bundle>/Contents/MacOS/<name>), from /proc/self/exe.
    // Throws SystemError when the executable's path cannot be read.
    static std::filesystem::path runningBundlePath();
};

}  // namespace vintrel
