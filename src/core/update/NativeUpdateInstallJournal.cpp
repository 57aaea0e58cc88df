#include "core/update/NativeUpdateInstallJournal.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/Error.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/Uuid.h"
#include "core/update/JsonMembers.h"
#include "core/update/NativeUpdateInstallPaths.h"

namespace vintrel {

namespace {

using Code = NativeUpdateInstallerError::Code;

constexpr std::uint64_t kMaximumJournalSize = 1024 * 1024;

[[noreturn]] void invalidJournal() { throw NativeUpdateInstallerError(Code::invalidJournal); }

template <typename T>
T required(std::optional<T> value) {
    if (!value) invalidJournal();
    return std::move(*value);
}

// A member that may be missing (or null); present with another type refuses the journal.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) return std::nullopt;
    return required(json_members::string(object, key));
}

}  // namespace

Bytes NativeUpdateInstallJournal::encoded() const {
    // nlohmann::json sorts object members by key and never escapes "/".
    nlohmann::json object = {
        {"schema_version", schemaVersion},
        {"transaction_id", transactionID},
        {"phase", std::string(rawValue(phase))},
        {"destination_path", destinationPath},
        {"candidate_path", candidatePath},
        {"backup_path", backupPath},
        {"baseline_version", baselineVersion},
        {"target_version", targetVersion},
        {"artifact_sha256", artifactSHA256},
        {"transition_kind", std::string(rawValue(transitionKind))},
        {"observed_ledger_sequence", observedLedgerSequence},
        {"created_at_unix_seconds", createdAtUnixSeconds},
    };
    if (rollbackNonce) object["rollback_nonce"] = *rollbackNonce;
    if (rollbackAuthorization) object["rollback_authorization"] = rollbackAuthorization->toJson();
    if (lastError) object["last_error"] = *lastError;
    try {
        const auto text = object.dump(2);
        return Bytes(text.begin(), text.end());
    } catch (const nlohmann::json::type_error&) {
        // A path (Linux file names are bytes) or message that is not UTF-8 cannot be journaled.
        throw NativeUpdateInstallerError(Code::journalPersistenceFailed);
    }
}

NativeUpdateInstallJournal NativeUpdateInstallJournal::decode(const Bytes& bytes) {
    const auto object = bounded_json::parse(bytes);
    if (!object.is_object()) invalidJournal();
    NativeUpdateInstallJournal journal;
    journal.schemaVersion = required(json_members::int64(object, "schema_version"));
    journal.transactionID = required(json_members::string(object, "transaction_id"));
    // The identifier names files under history/: only the lowercase UUID staging chose is accepted.
    if (uuid::lowercased(journal.transactionID) != journal.transactionID) invalidJournal();
    journal.phase = required(nativeUpdateInstallPhase(required(json_members::string(object, "phase"))));
    journal.destinationPath = required(json_members::string(object, "destination_path"));
    journal.candidatePath = required(json_members::string(object, "candidate_path"));
    journal.backupPath = required(json_members::string(object, "backup_path"));
    journal.baselineVersion = required(json_members::string(object, "baseline_version"));
    journal.targetVersion = required(json_members::string(object, "target_version"));
    journal.artifactSHA256 = required(json_members::string(object, "artifact_sha256"));
    journal.transitionKind =
        required(authorizedNativeUpdateTransitionKind(required(json_members::string(object, "transition_kind"))));
    journal.rollbackNonce = optionalString(object, "rollback_nonce");
    if (const auto member = object.find("rollback_authorization"); member != object.end() && !member->is_null()) {
        journal.rollbackAuthorization = required(EmergencyRollbackAuthorization::fromJson(*member));
    }
    journal.observedLedgerSequence = required(json_members::int64(object, "observed_ledger_sequence"));
    journal.createdAtUnixSeconds = required(json_members::int64(object, "created_at_unix_seconds"));
    journal.lastError = optionalString(object, "last_error");
    return journal;
}

void NativeUpdateInstallJournal::write(const std::filesystem::path& url) const {
    const auto bytes = encoded();
    const auto temporary = NativeUpdateInstallPaths::journalTemporaryURL(url, uuid::generateLowercase());
    try {
        atomic_file::write(url, bytes, 0600, temporary);
    } catch (const atomic_file::DurableWriteError& failure) {
        if (failure.stage() == atomic_file::DurableWriteStage::writeTemporary) {
            throw SystemError(failure.domain(), failure.code(), failure.localizedDescription());
        }
        throw NativeUpdateInstallerError(Code::journalPersistenceFailed);
    }
}

NativeUpdateInstallJournal NativeUpdateInstallJournal::read(const std::filesystem::path& url) {
    const auto status = private_files::linkStatus(url);
    if (!status.isRegularFile || status.isSymbolicLink || status.size < 1 || status.size > kMaximumJournalSize ||
        (status.permissions & 077) != 0 || status.owner != private_files::effectiveUserId()) {
        invalidJournal();
    }
    // The opened file is checked again, so a swap after the look above cannot slip through.
    const auto bytes = private_files::readOwnedPrivateFile(url, 1, kMaximumJournalSize);
    if (!bytes) invalidJournal();
    return decode(*bytes);
}

void NativeUpdateInstallJournal::archiveAndRemove(const std::filesystem::path& journalURL,
                                                  const std::filesystem::path& stateDirectory) const {
    ensurePrivateDirectory(NativeUpdateInstallPaths::historyDirectory(stateDirectory));
    const auto archive = NativeUpdateInstallPaths::historyArchiveURL(stateDirectory, transactionID, phase);
    std::error_code error;
    const auto existing = std::filesystem::symlink_status(archive, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw SystemError("errno", error.value(), "Could not inspect " + archive.string() + ": " + error.message());
    }
    if (!std::filesystem::exists(existing)) {
        // Only this user's private journal is copied, never what a link points to.
        private_files::linkStatus(journalURL);
        const auto bytes = private_files::readOwnedPrivateFile(journalURL, 1, kMaximumJournalSize);
        if (!bytes) invalidJournal();
        // The archive appears whole or not at all: a run stopped while writing it must not leave a
        // partial file that the next run keeps as the transaction's record. The bytes go to a side
        // file first (one a stopped run left is written anew) and are moved to the archive's name.
        const auto partial = NativeUpdateInstallPaths::historyArchivePartialURL(archive);
        if (::unlink(partial.c_str()) != 0 && errno != ENOENT) {
            throw SystemError::fromErrno(errno, "Could not remove " + partial.string());
        }
        atomic_file::write(archive, *bytes, 0600, partial, atomic_file::Existing::keep);
    } else {
        // An earlier run may have stopped before it flushed the archive it made or its folder.
        if (std::filesystem::is_regular_file(existing)) atomic_file::flushFile(archive);
        atomic_file::syncDirectory(archive.parent_path());
    }
    // The record of the outcome is on the disk before the journal it replaces goes (the write
    // flushed it and history/), and the journal's removal is durable before anyone is told the
    // transaction ended.
    if (!std::filesystem::remove(journalURL, error) || error) {
        const int code = error ? error.value() : ENOENT;
        throw SystemError::fromErrno(code, "Could not remove " + journalURL.string());
    }
    atomic_file::syncDirectory(journalURL.parent_path());
}

}  // namespace vintrel
