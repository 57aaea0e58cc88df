#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Error.h"

namespace vintrel {

// The last durable step of an install transaction, as the journal records it.
enum class NativeUpdateInstallPhase {
    prepared,
    backupCreated,
    candidateInstalled,
    healthCheckPassed,
    ledgerCommitted,
    committed,
    rolledBack,
};

// The journal's text for phase ("prepared", "backup_created", ...).
std::string_view rawValue(NativeUpdateInstallPhase phase);
// The phase whose text is exactly raw; nothing for any other text (case matters).
std::optional<NativeUpdateInstallPhase> nativeUpdateInstallPhase(std::string_view raw);

// Which program runs the installer: the application itself or the update helper inside it.
enum class NativeUpdateInstallerExecutionRole { application, embeddedHelper };

// What staging hands back: the transaction, the version it installs and where its journal lies.
struct PreparedNativeUpdateInstallation {
    std::string transactionID;
    std::string version;
    std::filesystem::path journalURL;

    friend bool operator==(const PreparedNativeUpdateInstallation&, const PreparedNativeUpdateInstallation&) = default;
};

// What performing an install hands back; didRecoverInterruptedTransaction is true when the journal
// was already past `prepared` when the run began.
struct NativeUpdateInstallationResult {
    std::string transactionID;
    std::string version;
    bool didRecoverInterruptedTransaction = false;

    friend bool operator==(const NativeUpdateInstallationResult&, const NativeUpdateInstallationResult&) = default;
};

// Every failure of the native installer, its journal and its launch modes, with fixed texts.
class NativeUpdateInstallerError : public Error {
public:
    // The values are fixed and may be logged, printed or stored: append new cases with the next
    // value; never renumber, reorder or reuse one.
    enum class Code {
        installationTrustNotConfigured = 0,
        invalidExecutionRole = 1,
        invalidStateDirectory = 2,
        invalidDestination = 3,
        invalidApplicationMetadata = 4,
        preparedArtifactChanged = 5,
        installationRequiresPrivilegedHelper = 6,
        transactionAlreadyPending = 7,
        transactionPathCollision = 8,
        invalidJournal = 9,
        journalPersistenceFailed = 10,
        invalidTransactionShape = 11,
        transactionLockFailed = 12,
        postInstallHealthCheckFailed = 13,
        postInstallHealthCheckTimedOut = 14,
        versionFloorCommitMissing = 15,
        versionFloorCommitDeferred = 16,
        transactionAlreadyRolledBack = 17,
        rollbackFailed = 18,
        postCommitCleanupFailed = 19,
    };

    explicit NativeUpdateInstallerError(Code code) : code_(code) {}

    Code code() const noexcept { return code_; }
    // The operator-facing description of this case.
    std::string localizedDescription() const override;

    friend bool operator==(const NativeUpdateInstallerError& a, const NativeUpdateInstallerError& b) {
        return a.code_ == b.code_;
    }

private:
    Code code_;
};

}  // namespace vintrel
