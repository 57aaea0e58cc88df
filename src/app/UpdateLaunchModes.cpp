#include "app/UpdateLaunchModes.h"

#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLaunchModes.h"

namespace vintrel {

std::optional<int> runUpdateLaunchModes(int argc, char** argv) {
    // The version-floor commit responder joins the health check here, ahead of it, once the
    // installer exists.
    std::filesystem::path bundle;
    try {
        bundle = NativeUpdateLaunchModes::runningBundlePath();
    } catch (const Error&) {
        // Outside a readable bundle the health check refuses with its own status; a normal start
        // does not need the bundle path here.
    }
    return NativeUpdateLaunchModes::runHealthCheckIfRequested(argc, argv, bundle,
                                                            NativeUpdateInstallPaths::defaultStateDirectory());
}

}  // namespace vintrel
