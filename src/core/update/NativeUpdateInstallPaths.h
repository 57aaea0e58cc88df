#pragma once

#include <filesystem>
#include <string>

namespace vintrel {

// Where the update subsystem keeps its per-user state. Computed on every call; creates nothing.
class NativeUpdateInstallPaths {
public:
    NativeUpdateInstallPaths() = delete;

    // <data home>/com.vintrel.host/NativeUpdates, lexically normalised.
    static std::filesystem::path defaultStateDirectory();
    // The installed-version ledger: version-floor.jsonl in the state directory.
    static std::filesystem::path defaultLedgerURL();
    // The recovery journal of a pending transaction: install-journal.json in the state directory.
    static std::filesystem::path defaultJournalURL();
};

// Makes url a private directory (created 0700 with its missing parents; otherwise it must be a
// directory, not a link, owned by the effective user, and its mode is set to 0700). Throws
// NativeUpdateInstallerError invalidStateDirectory, or SystemError for file-system failures.
void ensurePrivateDirectory(const std::filesystem::path& url);

// CFBundleShortVersionString of the bundle at appURL, exactly as written, once its Info.plist names
// the host's identifier and the text is a semantic version. Throws NativeUpdateInstallerError
// invalidApplicationMetadata, or SystemError when the file cannot be read or parsed.
std::string nativeBundleVersion(const std::filesystem::path& appURL);

// <appURL>/Contents/MacOS/<CFBundleExecutable> once the name is a single plain path component; its
// existence is not checked. Errors as nativeBundleVersion.
std::filesystem::path nativeExecutableURL(const std::filesystem::path& appURL);

}  // namespace vintrel
