/*
 * Builds the bundle's inner paths by joining fixed folder names onto a bundle path, checks names
 * against the accepted list, and works back from a program's path to its bundle, all by string
 * handling without touching the file system.
 */
#include "core/platform/BundleLayout.h"

#include <algorithm>

namespace vintrel {

namespace {

constexpr std::string_view kContentsFolderName = "Contents";
constexpr std::string_view kExecutablesFolderName = "MacOS";
constexpr std::string_view kHelpersFolderName = "Helpers";
constexpr std::string_view kResourcesFolderName = "Resources";
constexpr std::string_view kInfoPropertyListName = "Info.plist";

std::filesystem::path contents(const std::filesystem::path& bundle) { return bundle / kContentsFolderName; }

}  // namespace

// With suffix "updates" the result is "com.vintrel.host.updates"; an empty suffix still leaves the
// trailing dot.
std::string BundleLayout::qualifiedName(std::string_view suffix) {
    std::string name(bundleIdentifier);
    name.push_back('.');
    name.append(suffix);
    return name;
}

// Exact byte comparison: "vintrelhost.app" is refused.
bool BundleLayout::isAcceptedBundleName(std::string_view name) {
    return std::find(acceptedBundleNames.begin(), acceptedBundleNames.end(), name) != acceptedBundleNames.end();
}

std::filesystem::path BundleLayout::infoPropertyList(const std::filesystem::path& bundle) {
    return contents(bundle) / kInfoPropertyListName;
}

std::filesystem::path BundleLayout::executablesFolder(const std::filesystem::path& bundle) {
    return contents(bundle) / kExecutablesFolderName;
}

std::filesystem::path BundleLayout::helpersFolder(const std::filesystem::path& bundle) {
    return contents(bundle) / kHelpersFolderName;
}

std::filesystem::path BundleLayout::agentKeeper(const std::filesystem::path& bundle) {
    return helpersFolder(bundle) / agentKeeperName;
}

std::filesystem::path BundleLayout::resourcesFolder(const std::filesystem::path& bundle) {
    return contents(bundle) / kResourcesFolderName;
}

std::optional<std::filesystem::path> BundleLayout::bundleOfProgram(const std::filesystem::path& program) {
    // Climbs three levels from the normalised path: "/Apps/VintrelHost.app/Contents/MacOS/host"
    // gives folder MacOS, then Contents, then the bundle, whose extension ".app" passes; a program
    // in Contents/Resources, or a bundle named "x.bundle", gives nothing.
    const auto folder = program.lexically_normal().parent_path();
    const auto contentsFolder = folder.parent_path();
    const auto bundle = contentsFolder.parent_path();
    if ((folder.filename() != kExecutablesFolderName && folder.filename() != kHelpersFolderName) ||
        contentsFolder.filename() != kContentsFolderName || bundle.extension() != bundleExtension) {
        return std::nullopt;
    }
    return bundle;
}

}  // namespace vintrel
