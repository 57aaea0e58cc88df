#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/UserDefaults.h"
#include "core/update/AuthorizedNativeUpdateTransition.h"
#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/NativeUpdateInstallerTypes.h"

namespace vintrel {

// The recovery record of one install transaction, kept as the state directory's journal
// (NativeUpdateInstallPaths::journalURL) while the transaction is pending. Only phase and lastError
// change after staging.
struct NativeUpdateInstallJournal {
    std::int64_t schemaVersion = 1;
    std::string transactionID;
    NativeUpdateInstallPhase phase = NativeUpdateInstallPhase::prepared;
    std::string destinationPath;
    std::string candidatePath;
    std::string backupPath;
    std::string baselineVersion;
    std::string targetVersion;
    std::string artifactSHA256;
    AuthorizedNativeUpdateTransition::Kind transitionKind = AuthorizedNativeUpdateTransition::Kind::ordinaryUpgrade;
    std::optional<std::string> rollbackNonce;
    std::optional<EmergencyRollbackAuthorization> rollbackAuthorization;
    std::int64_t observedLedgerSequence = 0;
    std::int64_t createdAtUnixSeconds = 0;
    std::optional<std::string> lastError;

    friend bool operator==(const NativeUpdateInstallJournal&, const NativeUpdateInstallJournal&) = default;

    // The file's bytes: pretty-printed JSON, keys sorted, slashes unescaped, absent optionals left
    // out, no final newline. Throws NativeUpdateInstallerError journalPersistenceFailed when a text
    // (a path included) is not UTF-8.
    Bytes encoded() const;
    // The journal in bytes (any whitespace and member order; unknown members ignored). Throws
    // NativeUpdateInstallerError invalidJournal when it does not decode or its transaction
    // identifier is not a lowercase UUID.
    static NativeUpdateInstallJournal decode(const Bytes& bytes);

    // Replaces the journal at url atomically and durably through a fresh journal temporary beside
    // it (NativeUpdateInstallPaths::journalTemporaryURL; mode 0600). Throws NativeUpdateInstallerError
    // journalPersistenceFailed (encoding it, creating the temporary file, renaming it, or syncing the
    // folder afterwards — the new journal is then in place) or SystemError when writing or syncing
    // the temporary file fails.
    void write(const std::filesystem::path& url) const;

    // Reads the journal at url, accepted only as a regular file (not a link) of 1 byte to 1 MiB,
    // owned by the effective user with no group or other permission bits. Throws SystemError when
    // url cannot be examined (a missing file included), otherwise invalidJournal for any refusal.
    static NativeUpdateInstallJournal read(const std::filesystem::path& url);

    // Copies the file at journalURL to NativeUpdateInstallPaths::historyArchiveURL (0600;
    // it appears whole or not at all; an existing archive of that name is kept unchanged) and
    // removes journalURL. On any failure before the removal the journal stays. Throws
    // NativeUpdateInstallerError or SystemError.
    void archiveAndRemove(const std::filesystem::path& journalURL, const std::filesystem::path& stateDirectory) const;
};

}  // namespace vintrel
