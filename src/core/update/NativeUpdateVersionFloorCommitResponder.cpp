/*
 * Answers the version-floor commit launch mode: it recognizes the flag right after the executable
 * path, checks the token, commits the installed app's version through an installer and then writes
 * a marker. The installer-taking overload does the work; the other builds the application-role
 * installer only after the flag is seen, so ordinary launches never construct one. Every requested
 * outcome becomes a sysexits-style status.
 */
#include "core/update/NativeUpdateVersionFloorCommitResponder.h"

#include "core/platform/Error.h"
#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SystemNativeUpdateInstaller.h"

namespace vintrel {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 64;     // EX_USAGE
constexpr int kExitSoftware = 70;  // EX_SOFTWARE

bool isRequested(const std::vector<std::string>& arguments) {
    return arguments.size() >= 2 && arguments[1] == NativeUpdateVersionFloorCommitResponder::kFlag;
}

}  // namespace

std::optional<int> NativeUpdateVersionFloorCommitResponder::respondIfRequested(
    const std::vector<std::string>& arguments, const std::filesystem::path& appURL,
    const std::filesystem::path& stateDirectory, NativeUpdateInstaller& installer) {
    if (!isRequested(arguments)) return std::nullopt;
    // Exactly executable, flag and token are accepted; a missing or extra argument is a usage
    // error rather than a failure.
    if (arguments.size() != 3) return kExitUsage;
    // The token must parse as a UUID; its lowercase form is what goes into the marker.
    const auto token = uuid::lowercased(arguments[2]);
    if (!token) return kExitUsage;
    try {
        // The version is read before the commit, so unreadable metadata stops the run before the
        // ledger is touched; the marker is written last, so it exists only after a successful
        // commit.
        const auto version = nativeBundleVersion(appURL);
        installer.commitVersionFloorFromInstalledApplication(appURL, stateDirectory);
        writeResponse(stateDirectory, kVersionFloorMarkerPrefix, *token, version);
    } catch (const std::exception&) {
        return kExitSoftware;
    }
    return kExitSuccess;
}

std::optional<int> NativeUpdateVersionFloorCommitResponder::respondIfRequested(
    const std::vector<std::string>& arguments, const std::filesystem::path& appURL,
    const std::filesystem::path& stateDirectory) {
    if (!isRequested(arguments)) return std::nullopt;
    try {
        // A failure while building the installer also becomes 70.
        auto installer = makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole::application);
        return respondIfRequested(arguments, appURL, stateDirectory, installer);
    } catch (const std::exception&) {
        return kExitSoftware;
    }
}

}  // namespace vintrel
