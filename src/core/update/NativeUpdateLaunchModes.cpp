/*
 * Forwards the process arguments to the health-check and version-floor-commit responders, passing
 * on their answer, and finds the bundle of the running executable. Each run function turns argc
 * and argv into strings first and returns whatever its responder returns.
 */
#include "core/update/NativeUpdateLaunchModes.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateHealthCheckResponder.h"
#include "core/update/NativeUpdateVersionFloorCommitResponder.h"

namespace vintrel {

namespace {

// Copies arguments until argc is reached or a null entry appears, whichever comes first, so a
// short argv does not read past its end.
std::vector<std::string> argumentList(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace

std::optional<int> NativeUpdateLaunchModes::runHealthCheckIfRequested(int argc, const char* const* argv,
                                                                      const std::filesystem::path& bundlePath,
                                                                      const std::filesystem::path& stateDirectory) {
    return NativeUpdateHealthCheckResponder::respondIfRequested(argumentList(argc, argv), bundlePath, stateDirectory);
}

std::optional<int> NativeUpdateLaunchModes::runVersionFloorCommitIfRequested(
    int argc, const char* const* argv, const std::filesystem::path& bundlePath,
    const std::filesystem::path& stateDirectory) {
    return NativeUpdateVersionFloorCommitResponder::respondIfRequested(argumentList(argc, argv), bundlePath,
                                                                      stateDirectory);
}

std::filesystem::path NativeUpdateLaunchModes::runningBundlePath() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The error keeps its numeric code and message under the "errno" domain, so callers see why
    // the link could not be read.
    if (error) throw SystemError("errno", error.value(), "Could not read /proc/self/exe: " + error.message());
    // Walks three levels up from the resolved executable, so /opt/X.app/Contents/MacOS/vintrel
    // gives /opt/X.app.
    return executable.parent_path().parent_path().parent_path();
}

}  // namespace vintrel
