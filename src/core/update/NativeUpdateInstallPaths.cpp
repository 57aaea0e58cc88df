/*
 * Derives the file and folder names the native updater uses inside its state directory and beside
 * the installed bundle, and parses those names back. It also reads the bundle's version and
 * executable name from its Info.plist. Builders and parsers share the same prefix constants and
 * role table, so a name built by transactionBundleURL or journalTemporaryURL is recognised by
 * parseTransactionBundleName or isJournalTemporaryName. Identifiers inside names count only as
 * lowercase UUIDs. Both metadata readers go through hostInfoPropertyList, which throws
 * invalidApplicationMetadata for a bundle that is not this application.
 */
#include "core/update/NativeUpdateInstallPaths.h"

#include <algorithm>
#include <utility>

#include "core/platform/BundleLayout.h"
#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Uuid.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

constexpr const char* kStateFolderName = "NativeUpdates";
constexpr std::string_view kJournalName = "install-journal.json";
constexpr std::string_view kJournalTemporaryPrefix = ".install-journal.tmp-";
constexpr std::string_view kLedgerName = "version-floor.jsonl";
constexpr std::string_view kLedgerLockName = ".version-floor.lock";
constexpr std::string_view kTransactionLockName = ".install.lock";
constexpr std::string_view kExtractionPrefix = "extract-";
constexpr std::string_view kHistoryFolderName = "history";
constexpr std::string_view kHealthFolderName = "health";
constexpr std::string_view kTransactionBundlePrefix = ".vintrel-update-";
// This one table serves both directions: rawValue looks names up here and
// parseTransactionBundleName matches them against it, so a role listed here becomes both buildable
// and parsable.
constexpr std::array<std::pair<NativeUpdateInstallPaths::BundleRole, std::string_view>, 3> kRoleNames{{
    {NativeUpdateInstallPaths::BundleRole::candidate, "candidate"},
    {NativeUpdateInstallPaths::BundleRole::backup, "backup"},
    {NativeUpdateInstallPaths::BundleRole::failed, "failed"},
}};

std::filesystem::path folderOf(const std::filesystem::path& file) {
    // A bare file name has no parent, so its siblings go in "." rather than an empty path; for
    // example "install-journal.json" gets the temporary "./.install-journal.tmp-<uuid>".
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The identifier after prefix when the rest of name is exactly a lowercase UUID.
std::optional<std::string> lowercaseUuidAfter(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const auto rest = name.substr(prefix.size());
    const auto identifier = uuid::lowercased(rest);
    // The equality check refuses spellings lowercased would still accept, such as an uppercase
    // UUID, so each identifier has exactly one accepted name.
    if (!identifier || *identifier != rest) return std::nullopt;
    return identifier;
}

[[noreturn]] void invalidMetadata() {
    throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidApplicationMetadata);
}

// The bundle's Info.plist once it is a dictionary naming the host's identifier.
PropertyList hostInfoPropertyList(const std::filesystem::path& appURL) {
    const auto list = PropertyList::readFile(BundleLayout::infoPropertyList(appURL));
    // A missing CFBundleIdentifier or a different one throws, so neither the version nor the
    // executable is ever taken from a foreign bundle.
    if (!list.isDictionary() || list.string("CFBundleIdentifier") != BundleLayout::bundleIdentifier) invalidMetadata();
    return list;
}

}  // namespace

// The result is normalised because runLaunchMode compares a normalised state directory against it;
// a trailing slash or "." component would otherwise make equal folders compare unequal.
std::filesystem::path NativeUpdateInstallPaths::defaultStateDirectory() {
    // The data home always has a value (it falls back to the home folder), so the platform's
    // "no Application Support folder" branch cannot arise here.
    return (Paths::dataHome() / BundleLayout::bundleIdentifier / kStateFolderName).lexically_normal();
}

std::filesystem::path NativeUpdateInstallPaths::defaultLedgerURL() { return ledgerURL(defaultStateDirectory()); }

std::filesystem::path NativeUpdateInstallPaths::defaultJournalURL() { return journalURL(defaultStateDirectory()); }

std::filesystem::path NativeUpdateInstallPaths::journalURL(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kJournalName;
}

std::filesystem::path NativeUpdateInstallPaths::journalTemporaryURL(const std::filesystem::path& journalURL,
                                                                    const std::string& uuid) {
    // Each write passes a fresh UUID, so the temporaries of different writes never share a name,
    // and isJournalTemporaryName can tell them from other files.
    return folderOf(journalURL) / (std::string(kJournalTemporaryPrefix) + uuid);
}

bool NativeUpdateInstallPaths::isJournalTemporaryName(std::string_view name) {
    return lowercaseUuidAfter(name, kJournalTemporaryPrefix).has_value();
}

std::filesystem::path NativeUpdateInstallPaths::ledgerURL(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kLedgerName;
}

// The lock sits in the ledger's own folder, wherever that is, so every process locking one ledger
// uses the same lock file.
std::filesystem::path NativeUpdateInstallPaths::ledgerLockURL(const std::filesystem::path& ledgerURL) {
    return folderOf(ledgerURL) / kLedgerLockName;
}

std::filesystem::path NativeUpdateInstallPaths::transactionLockURL(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kTransactionLockName;
}

std::filesystem::path NativeUpdateInstallPaths::extractionDirectory(const std::filesystem::path& stateDirectory,
                                                                    const std::string& transactionID) {
    return stateDirectory / (std::string(kExtractionPrefix) + transactionID);
}

// For example "extract-" followed by a lowercase UUID yields that UUID; any other name yields
// nothing.
std::optional<std::string> NativeUpdateInstallPaths::extractionTransactionID(std::string_view name) {
    return lowercaseUuidAfter(name, kExtractionPrefix);
}

std::filesystem::path NativeUpdateInstallPaths::historyDirectory(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kHistoryFolderName;
}

std::filesystem::path NativeUpdateInstallPaths::historyArchiveURL(const std::filesystem::path& stateDirectory,
                                                                  const std::string& transactionID,
                                                                  NativeUpdateInstallPhase phase) {
    // The name is the identifier, a hyphen, the phase's raw value and ".json", so each transaction
    // keeps at most one archive per phase.
    return historyDirectory(stateDirectory) / (transactionID + "-" + std::string(vintrel::rawValue(phase)) + ".json");
}

std::filesystem::path NativeUpdateInstallPaths::historyArchivePartialURL(const std::filesystem::path& archiveURL) {
    // For an archive named "x.json" the side file is ".x.json.partial" in the same folder, so
    // moving it to the archive's name never crosses folders.
    return folderOf(archiveURL) / ("." + archiveURL.filename().string() + ".partial");
}

std::filesystem::path NativeUpdateInstallPaths::healthDirectory(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kHealthFolderName;
}

std::string_view NativeUpdateInstallPaths::rawValue(BundleRole role) {
    for (const auto& [known, name] : kRoleNames) {
        if (known == role) return name;
    }
    // A role missing from kRoleNames yields an empty name.
    return {};
}

std::filesystem::path NativeUpdateInstallPaths::transactionBundleURL(const std::filesystem::path& parent,
                                                                     const std::string& transactionID,
                                                                     BundleRole role) {
    // The result is parent/.vintrel-update-<id>.<role> followed by the bundle extension, which
    // parseTransactionBundleName splits back into identifier and role.
    return parent / (std::string(kTransactionBundlePrefix) + transactionID + "." + std::string(rawValue(role)) +
                     std::string(BundleLayout::bundleExtension));
}

std::optional<NativeUpdateInstallPaths::TransactionBundleName> NativeUpdateInstallPaths::parseTransactionBundleName(
    std::string_view name) {
    if (!name.starts_with(kTransactionBundlePrefix) || !name.ends_with(BundleLayout::bundleExtension)) return std::nullopt;
    name.remove_prefix(kTransactionBundlePrefix.size());
    name.remove_suffix(BundleLayout::bundleExtension.size());
    // After the prefix and extension are stripped, the first dot separates the identifier from the
    // role. A name with no dot, an identifier that is not the exact lowercase UUID, or a role
    // outside kRoleNames yields nothing.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto identifier = name.substr(0, dot);
    const auto role = name.substr(dot + 1);
    const auto lowercase = uuid::lowercased(identifier);
    if (!lowercase || *lowercase != identifier) return std::nullopt;
    for (const auto& [known, text] : kRoleNames) {
        // The role text must equal a table entry exactly, so ".vintrel-update-<id>.backup" with
        // the extension parses, while the same name ending ".old" does not.
        if (text == role) return TransactionBundleName{*lowercase, known};
    }
    return std::nullopt;
}

std::filesystem::path NativeUpdateInstallPaths::helperURL(const std::filesystem::path& bundle) {
    return BundleLayout::helpersFolder(bundle) / helperProgramName;
}

std::filesystem::path NativeUpdateInstallPaths::codesignToolURL(const std::filesystem::path& bundle) {
    return BundleLayout::helpersFolder(bundle) / codesignToolName;
}

std::filesystem::path NativeUpdateInstallPaths::executableURL(const std::filesystem::path& bundle,
                                                              const std::string& executableName) {
    return BundleLayout::executablesFolder(bundle) / executableName;
}

void ensurePrivateDirectory(const std::filesystem::path& url) {
    // A folder made here holds the journal, its history or the ledger: the private-directory rule
    // flushes each one it makes into its parent before anything in it counts on being found again.
    if (private_files::ensurePrivateDirectory(url) != private_files::DirectoryOutcome::madePrivate) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidStateDirectory);
    }
}

std::string nativeBundleVersion(const std::filesystem::path& appURL) {
    const auto version = hostInfoPropertyList(appURL).string("CFBundleShortVersionString");
    // The short version must exist and parse as a SemanticVersion; otherwise
    // invalidApplicationMetadata is thrown.
    if (!version || !SemanticVersion::parse(*version)) invalidMetadata();
    return *version;
}

std::filesystem::path nativeExecutableURL(const std::filesystem::path& appURL) {
    const auto name = hostInfoPropertyList(appURL).string("CFBundleExecutable");
    // Refusing an empty name, "." or "..", and any forward or back slash keeps the executable path
    // directly inside the bundle's executables folder.
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\\') != std::string::npos) {
        invalidMetadata();
    }
    return NativeUpdateInstallPaths::executableURL(appURL, *name);
}

}  // namespace vintrel
