#pragma once

#include <optional>

namespace vintrel {

// Gives the software-update launch modes (the health-check and version-floor responders) the
// chance to answer and end the process. Runs before any toolkit object exists, so the responders
// work without a display and never open a window. Returns the exit status when a mode answered;
// nothing when the application should start normally.
std::optional<int> runUpdateLaunchModes(int argc, char** argv);

}  // namespace vintrel
