#include "core/update/NativeUpdateInstallPaths.h"

#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/PropertyList.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

constexpr const char* kBundleIdentifier = "com.vintrel.host";

[[noreturn]] void invalidMetadata() {
    throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidApplicationMetadata);
}

// The bundle's Info.plist once it is a dictionary naming the host's identifier.
PropertyList hostInfoPropertyList(const std::filesystem::path& appURL) {
    const auto list = PropertyList::readFile(appURL / "Contents" / "Info.plist");
    if (!list.isDictionary() || list.string("CFBundleIdentifier") != kBundleIdentifier) invalidMetadata();
    return list;
}

}  // namespace

std::filesystem::path NativeUpdateInstallPaths::defaultStateDirectory() {
    // The data home always has a value (it falls back to the home folder), so the platform's
    // "no Application Support folder" branch cannot arise here.
    return (Paths::dataHome() / kBundleIdentifier / "NativeUpdates").lexically_normal();
}

std::filesystem::path NativeUpdateInstallPaths::defaultLedgerURL() {
    return defaultStateDirectory() / "version-floor.jsonl";
}

std::filesystem::path NativeUpdateInstallPaths::defaultJournalURL() {
    return defaultStateDirectory() / "install-journal.json";
}

void ensurePrivateDirectory(const std::filesystem::path& url) {
    if (private_files::ensurePrivateDirectory(url) != private_files::DirectoryOutcome::madePrivate) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidStateDirectory);
    }
}

std::string nativeBundleVersion(const std::filesystem::path& appURL) {
    const auto version = hostInfoPropertyList(appURL).string("CFBundleShortVersionString");
    if (!version || !SemanticVersion::parse(*version)) invalidMetadata();
    return *version;
}

std::filesystem::path nativeExecutableURL(const std::filesystem::path& appURL) {
    const auto name = hostInfoPropertyList(appURL).string("CFBundleExecutable");
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\\') != std::string::npos) {
        invalidMetadata();
    }
    return appURL / "Contents" / "MacOS" / *name;
}

}  // namespace vintrel
