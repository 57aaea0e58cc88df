#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/NativeUpdateInstallerTypes.h"

namespace vintrel {

// Every name and path of the update transaction: the per-user state folder and what lies in it,
// the bundles a transaction sets beside the installed one, and the programs inside a bundle. The
// installer, the journal, the ledger, the helper and the application all ask here, so that a
// name is spelled once. Computed on every call; creates nothing.
class NativeUpdateInstallPaths {
public:
    NativeUpdateInstallPaths() = delete;

    // What a bundle beside the installed one stands for during a transaction.
    enum class BundleRole { candidate, backup, failed };

    // A transaction bundle's name taken apart: ".vintrel-update-<transactionID>.<role>.app".
    struct TransactionBundleName {
        std::string transactionID;
        BundleRole role = BundleRole::candidate;
        friend bool operator==(const TransactionBundleName&, const TransactionBundleName&) = default;
    };

    // <data home>/<bundle identifier>/NativeUpdates, lexically normalised.
    static std::filesystem::path defaultStateDirectory();
    // The installed-version ledger of the default state directory (ledgerURL).
    static std::filesystem::path defaultLedgerURL();
    // The recovery journal of a pending transaction in the default state directory (journalURL).
    static std::filesystem::path defaultJournalURL();

    // <stateDirectory>/install-journal.json.
    static std::filesystem::path journalURL(const std::filesystem::path& stateDirectory);
    // <folder of journalURL>/.install-journal.tmp-<uuid>: where a new journal is written before it
    // replaces the old one.
    static std::filesystem::path journalTemporaryURL(const std::filesystem::path& journalURL, const std::string& uuid);
    // Whether name is ".install-journal.tmp-<uuid>" with a lowercase UUID, as a stopped write leaves.
    static bool isJournalTemporaryName(std::string_view name);

    // <stateDirectory>/version-floor.jsonl.
    static std::filesystem::path ledgerURL(const std::filesystem::path& stateDirectory);
    // <folder of ledgerURL>/.version-floor.lock, the lock file every ledger change holds.
    static std::filesystem::path ledgerLockURL(const std::filesystem::path& ledgerURL);
    // <stateDirectory>/.install.lock, the cross-process lock of every transaction step.
    static std::filesystem::path transactionLockURL(const std::filesystem::path& stateDirectory);

    // <stateDirectory>/extract-<transactionID>, where staging unpacks the update archive.
    static std::filesystem::path extractionDirectory(const std::filesystem::path& stateDirectory,
                                                     const std::string& transactionID);
    // The transaction identifier of an extraction folder's name ("extract-<lowercase UUID>"); nothing
    // for any other name.
    static std::optional<std::string> extractionTransactionID(std::string_view name);

    // <stateDirectory>/history, where finished journals are kept.
    static std::filesystem::path historyDirectory(const std::filesystem::path& stateDirectory);
    // <stateDirectory>/history/<transactionID>-<phase>.json.
    static std::filesystem::path historyArchiveURL(const std::filesystem::path& stateDirectory,
                                                   const std::string& transactionID, NativeUpdateInstallPhase phase);
    // <folder of archiveURL>/.<archive name>.partial, the side file an archive is written through.
    static std::filesystem::path historyArchivePartialURL(const std::filesystem::path& archiveURL);

    // <stateDirectory>/health, where the launch modes leave their answer markers.
    static std::filesystem::path healthDirectory(const std::filesystem::path& stateDirectory);

    // The role's text in bundle names: "candidate", "backup" or "failed".
    static std::string_view rawValue(BundleRole role);
    // <parent>/.vintrel-update-<transactionID>.<role>.app.
    static std::filesystem::path transactionBundleURL(const std::filesystem::path& parent,
                                                      const std::string& transactionID, BundleRole role);
    // The transaction and role of a transaction bundle's name; nothing unless the identifier is a
    // lowercase UUID and the role one of the three, spelled exactly.
    static std::optional<TransactionBundleName> parseTransactionBundleName(std::string_view name);

    // The file names of the update helper and the sealing tool in a bundle's helpers folder.
    static constexpr std::string_view helperProgramName = "VintrelUpdateHelper";
    static constexpr std::string_view codesignToolName = "vintrel-codesign";

    // <bundle>/Contents/Helpers/VintrelUpdateHelper, the update helper shipped in a bundle.
    static std::filesystem::path helperURL(const std::filesystem::path& bundle);
    // <bundle>/Contents/Helpers/vintrel-codesign, the sealing tool shipped in a bundle.
    static std::filesystem::path codesignToolURL(const std::filesystem::path& bundle);
    // <bundle>/Contents/MacOS/<executableName>; the name is taken as given.
    static std::filesystem::path executableURL(const std::filesystem::path& bundle, const std::string& executableName);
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
