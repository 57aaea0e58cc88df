#include "core/platform/MainBundle.h"

#include <system_error>

namespace vintrel {

namespace {
constexpr const char* kBundleFolderName = "VintrelHost.app";
}

MainBundle MainBundle::current() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return MainBundle{};
    }
    return forExecutablePath(executable);
}

MainBundle MainBundle::forExecutablePath(const std::filesystem::path& executablePath) {
    MainBundle bundle;
    const auto macOSFolder = executablePath.lexically_normal().parent_path();
    const auto contentsFolder = macOSFolder.parent_path();
    const auto bundleFolder = contentsFolder.parent_path();
    if (executablePath.is_absolute() && macOSFolder.filename() == "MacOS" && contentsFolder.filename() == "Contents" &&
        bundleFolder.filename() == kBundleFolderName) {
        bundle.bundleDirectory_ = bundleFolder;
    }
    return bundle;
}

std::optional<std::filesystem::path> MainBundle::resourcesDirectory() const {
    if (!bundleDirectory_) {
        return std::nullopt;
    }
    return *bundleDirectory_ / "Contents" / "Resources";
}

}  // namespace vintrel
