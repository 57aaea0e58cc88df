/*
 * Finds the application bundle of an executable, and the bundle's resources folder and agent
 * keeper, using BundleLayout's rules. The running program's path comes from the /proc/self/exe
 * link; when that link cannot be read, or the path fails a check, the result has no bundle.
 */
#include "core/platform/MainBundle.h"

#include <system_error>

#include "core/platform/BundleLayout.h"

namespace vintrel {

MainBundle MainBundle::current() {
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return MainBundle{};
    }
    return forExecutablePath(executable);
}

std::filesystem::path MainBundle::agentKeeperOfRunningProgram() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    if (const auto bundle = forExecutablePath(executable).bundleDirectory_) return BundleLayout::agentKeeper(*bundle);
    // Outside a bundle, the agent keeper is looked for in the executable's own folder.
    return executable.parent_path() / BundleLayout::agentKeeperName;
}

MainBundle MainBundle::forExecutablePath(const std::filesystem::path& executablePath) {
    MainBundle bundle;
    const auto bundleFolder = BundleLayout::bundleOfProgram(executablePath);
    // All checks must pass: the path is absolute, the bundle folder has an accepted name, and the
    // normalized parent is exactly that bundle's executables folder, so a program one folder
    // deeper gets no bundle.
    if (executablePath.is_absolute() && bundleFolder &&
        BundleLayout::isAcceptedBundleName(bundleFolder->filename().string()) &&
        executablePath.lexically_normal().parent_path() == BundleLayout::executablesFolder(*bundleFolder)) {
        bundle.bundleDirectory_ = bundleFolder;
    }
    return bundle;
}

std::optional<std::filesystem::path> MainBundle::resourcesDirectory() const {
    if (!bundleDirectory_) {
        return std::nullopt;
    }
    return BundleLayout::resourcesFolder(*bundleDirectory_);
}

}  // namespace vintrel
