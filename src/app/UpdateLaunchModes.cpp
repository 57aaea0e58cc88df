#include "app/UpdateLaunchModes.h"

#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLaunchModes.h"

namespace vintrel {

namespace {

std::filesystem::path runningBundleOrEmpty() {
    try {
        return NativeUpdateLaunchModes::runningBundlePath();
    } catch (const Error&) {
        // Outside a readable bundle each mode refuses with its own status; a normal start does not
        // need the bundle path here.
        return {};
    }
}

}  // namespace

std::optional<int> runUpdateLaunchModes(int argc, char** argv) {
    // The version-floor commit comes first; the health check reads its inputs again.
    if (auto status = NativeUpdateLaunchModes::runVersionFloorCommitIfRequested(
            argc, argv, runningBundleOrEmpty(), NativeUpdateInstallPaths::defaultStateDirectory())) {
        return status;
    }
    return NativeUpdateLaunchModes::runHealthCheckIfRequested(argc, argv, runningBundleOrEmpty(),
                                                            NativeUpdateInstallPaths::defaultStateDirectory());
}

}  // namespace vintrel
