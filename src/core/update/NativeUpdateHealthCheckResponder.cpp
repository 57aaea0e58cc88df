/*
 * Answers the health-check launch mode. When the flag comes right after the executable path with
 * exactly one token, it reads the bundle's version and writes a marker naming the token and that
 * version. It then returns a sysexits-style status for the process to end with, and refuses a
 * token whose marker already exists.
 */
#include "core/update/NativeUpdateHealthCheckResponder.h"

#include <system_error>

#include "core/platform/Error.h"
#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallPaths.h"

namespace vintrel {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 64;     // EX_USAGE
constexpr int kExitSoftware = 70;  // EX_SOFTWARE
constexpr int kExitCantCreate = 73;  // EX_CANTCREAT

}  // namespace

std::optional<int> NativeUpdateHealthCheckResponder::respondIfRequested(const std::vector<std::string>& arguments,
                                                                        const std::filesystem::path& appURL,
                                                                        const std::filesystem::path& stateDirectory) {
    if (arguments.size() < 2 || arguments[1] != kFlag) return std::nullopt;
    if (arguments.size() != 3) return kExitUsage;
    // The token is normalised to lowercase so the marker name matches the one the checker derives
    // from its own lowercase token; a token uuid::lowercased rejects ends as a usage error.
    const auto token = uuid::lowercased(arguments[2]);
    if (!token) return kExitUsage;

    std::string version;
    std::filesystem::path marker;
    try {
        version = nativeBundleVersion(appURL);
        marker = responseMarkerURL(stateDirectory, kHealthMarkerPrefix, *token);
    } catch (const Error&) {
        return kExitSoftware;
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(marker, error);
    // symlink_status does not follow links, so even a dangling link counts as an existing marker;
    // if the look itself fails, the exclusive write below still refuses an existing file, giving
    // 70 instead of 73.
    if (!error && std::filesystem::exists(status)) return kExitCantCreate;
    try {
        writeResponse(stateDirectory, kHealthMarkerPrefix, *token, version);
    } catch (const Error&) {
        return kExitSoftware;
    }
    return kExitSuccess;
}

}  // namespace vintrel
