#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/update/NativeUpdateInstaller.h"

namespace vintrel {

// The application's answer to "--vintrel-update-version-floor-commit <token>": it records the
// journaled version in the version ledger through an application-role installer, then writes a
// marker naming its version. A marker therefore exists only when that commit succeeded.
class NativeUpdateVersionFloorCommitResponder {
public:
    NativeUpdateVersionFloorCommitResponder() = delete;

    // The launch-mode flag, recognised only right after the executable path.
    static constexpr const char* kFlag = "--vintrel-update-version-floor-commit";

    // Nothing when arguments (executable path first) do not ask for this mode; otherwise the exit
    // status to end with at once: 0 committed and marker written, 64 bad invocation or token, 70 any
    // failure (metadata, commit, or the marker, including one that already exists). Blocks on the
    // transaction lock without time-out.
    static std::optional<int> respondIfRequested(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& appURL,
                                                 const std::filesystem::path& stateDirectory,
                                                 NativeUpdateInstaller& installer);

    // As above with the system's application-role installer, built only when the mode is requested.
    static std::optional<int> respondIfRequested(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& appURL,
                                                 const std::filesystem::path& stateDirectory);
};

}  // namespace vintrel
