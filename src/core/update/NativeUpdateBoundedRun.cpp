#include "core/update/NativeUpdateBoundedRun.h"

#include <signal.h>

#include <optional>
#include <thread>

#include "core/platform/ChildProcess.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstallerTypes.h"

namespace vintrel {

void runBoundedCommandMode(const std::filesystem::path& appURL, const std::vector<std::string>& arguments,
                           const NativeUpdateBoundedRunLimits& limits) {
    using Code = NativeUpdateInstallerError::Code;
    const auto executable = nativeExecutableURL(appURL);
    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(executable, arguments));
    } catch (const SystemError&) {
        throw NativeUpdateInstallerError(Code::postInstallHealthCheckFailed);
    }

    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    while (child->isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(limits.pollInterval);
    }
    if (child->isRunning()) {
        child->sendSignal(SIGTERM);
        std::this_thread::sleep_for(limits.terminationGrace);
        if (child->isRunning()) child->sendSignal(SIGKILL);
        // The child's destructor collects it: a killed child ends at once, and one stuck in the
        // kernel is waited for no longer than ChildProcess::kCollectWait.
        throw NativeUpdateInstallerError(Code::postInstallHealthCheckTimedOut);
    }
    const auto ending = child->termination();
    if (!ending || !ending->exited || ending->status != 0) {
        throw NativeUpdateInstallerError(Code::postInstallHealthCheckFailed);
    }
}

}  // namespace vintrel
