#include "core/update/NativeUpdateHealthChecking.h"

#include <system_error>

#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateHealthCheckResponder.h"
#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/NativeUpdateVersionFloorCommitResponder.h"

namespace vintrel {

namespace {

// Removes the marker however the exchange ends.
class MarkerCleanup {
public:
    explicit MarkerCleanup(std::filesystem::path marker) : marker_(std::move(marker)) {}
    ~MarkerCleanup() {
        std::error_code ignored;
        std::filesystem::remove(marker_, ignored);
    }
    MarkerCleanup(const MarkerCleanup&) = delete;
    MarkerCleanup& operator=(const MarkerCleanup&) = delete;

private:
    std::filesystem::path marker_;
};

// One launch-mode exchange: start the application with flag and a fresh token, then require a
// marker naming that token and expectedVersion; a missing or wrong marker throws answerFailure.
void runLaunchMode(const std::filesystem::path& appAt, const std::string& expectedVersion,
                   const std::filesystem::path& stateDirectory, const std::string& prefix, const std::string& flag,
                   NativeUpdateInstallerError::Code answerFailure, const NativeUpdateBoundedRunLimits& limits) {
    // The child finds its own state directory; the launch modes take no path, so only the default
    // one can ever hold its answer.
    if (stateDirectory.lexically_normal() != NativeUpdateInstallPaths::defaultStateDirectory()) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidStateDirectory);
    }
    const auto token = uuid::generateLowercase();
    const auto marker = prepareResponseMarker(stateDirectory, prefix, token);
    const MarkerCleanup cleanup(marker);
    runBoundedCommandMode(appAt, {flag, token}, limits);
    const auto response = readResponse(marker);
    if (!response || response->schemaVersion != 1 || response->token != token ||
        response->version != expectedVersion) {
        throw NativeUpdateInstallerError(answerFailure);
    }
}

}  // namespace

void SystemNativeUpdateHealthChecker::check(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                            const std::filesystem::path& stateDirectory) const {
    runLaunchMode(appAt, expectedVersion, stateDirectory, kHealthMarkerPrefix, NativeUpdateHealthCheckResponder::kFlag,
                  NativeUpdateInstallerError::Code::postInstallHealthCheckFailed, limits_);
}

void SystemNativeUpdateApplicationVersionFloorCommitter::commit(const std::filesystem::path& appAt,
                                                                const std::string& expectedVersion,
                                                                const std::filesystem::path& stateDirectory) const {
    runLaunchMode(appAt, expectedVersion, stateDirectory, kVersionFloorMarkerPrefix,
                  NativeUpdateVersionFloorCommitResponder::kFlag, NativeUpdateInstallerError::Code::versionFloorCommitDeferred,
                  limits_);
}

}  // namespace vintrel
