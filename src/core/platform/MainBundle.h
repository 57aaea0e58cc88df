#pragma once

#include <filesystem>
#include <optional>

namespace vintrel {

// The application bundle (a folder of one of BundleLayout's accepted names) that holds the running
// program in its executables folder. Value type; a program run from outside such a folder has no bundle.
class MainBundle {
public:
    // The bundle of the running program (/proc/self/exe).
    static MainBundle current();
    // The bundle that holds executablePath, if it lies in <accepted bundle name>/Contents/MacOS.
    static MainBundle forExecutablePath(const std::filesystem::path& executablePath);

    // The agent keeper the running program starts its agents through: its bundle's
    // (BundleLayout::agentKeeper), or, for a program outside a bundle (a build tree's), the one
    // beside it. Empty when /proc does not name the running program.
    static std::filesystem::path agentKeeperOfRunningProgram();

    // The bundle folder, or nothing when the program is not inside a bundle.
    const std::optional<std::filesystem::path>& bundleDirectory() const noexcept { return bundleDirectory_; }
    // <bundle>/Contents/Resources, or nothing when there is no bundle.
    std::optional<std::filesystem::path> resourcesDirectory() const;

private:
    std::optional<std::filesystem::path> bundleDirectory_;
};

}  // namespace vintrel
