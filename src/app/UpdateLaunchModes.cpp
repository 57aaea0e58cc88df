#include "app/UpdateLaunchModes.h"

namespace vintrel {

std::optional<int> runUpdateLaunchModes(int /*argc*/, char** /*argv*/) {
    // The health-check and version-floor responders are dispatched here once the update
    // subsystem provides them; until then every command line starts the application.
    return std::nullopt;
}

}  // namespace vintrel
