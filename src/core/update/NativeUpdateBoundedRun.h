#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vintrel {

// The bounds of one launch-mode child run.
struct NativeUpdateBoundedRunLimits {
    std::chrono::milliseconds timeout{15000};       // how long the child may run
    std::chrono::milliseconds terminationGrace{250};  // at most between SIGTERM and SIGKILL
};

// Starts the bundle's main executable with arguments (output discarded) and waits for it within
// limits on its pidfd, returning as soon as it ends. Returns when it exited with status 0. Throws
// NativeUpdateInstallerError postInstallHealthCheckFailed when it cannot start or ends any other way,
// postInstallHealthCheckTimedOut when it outlives the bound (it is then sent SIGTERM, and SIGKILL
// unless it ends within the grace), or the errors of nativeExecutableURL.
void runBoundedCommandMode(const std::filesystem::path& appURL, const std::vector<std::string>& arguments,
                           const NativeUpdateBoundedRunLimits& limits = {});

}  // namespace vintrel
