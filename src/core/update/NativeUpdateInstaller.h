#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/NativeAppReleaseIdentity.h"
#include "core/update/NativeAppReleaseVerifying.h"
#include "core/update/NativeUpdateArchiveExtracting.h"
#include "core/update/NativeUpdateHealthChecking.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/NativeUpdateLedgerAnchoring.h"
#include "core/update/NativeUpdateVersionLedger.h"
#include "core/update/PreparedUpdateArtifact.h"

namespace vintrel {

// Replaces the installed application bundle with a verified update as one recoverable transaction:
// stage (in the application) places a verified candidate beside the installed bundle and writes the
// journal; perform (in the update helper) swaps, health-checks, commits the version floor and cleans
// up, or rolls back. Every step runs under the cross-process transaction lock of the state directory
// and re-reads its state from disk; the object keeps nothing between calls.
class NativeUpdateInstaller {
public:
    using Clock = std::function<std::int64_t()>;

    // The wall-clock time in whole seconds since 1970, truncated toward zero.
    static std::int64_t systemClock();

    NativeUpdateInstaller(std::optional<NativeAppReleaseIdentity> releaseIdentity,
                          std::shared_ptr<const NativeUpdateArchiveExtracting> archiveExtractor,
                          std::shared_ptr<const NativeAppReleaseVerifying> appVerifier,
                          std::shared_ptr<const NativeUpdateHealthChecking> healthChecker,
                          std::shared_ptr<const NativeUpdateApplicationVersionFloorCommitting>
                              applicationVersionFloorCommitter,
                          std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore,
                          std::optional<std::string> trustedRollbackPublicKeyBase64, Clock clock,
                          NativeUpdateInstallerExecutionRole executionRole);

    // True exactly when a release identity is present and passes its validation.
    bool hasConfiguredInstallationTrust() const;

    // Re-checks the artifact, authorizes it against the version ledger, extracts and verifies it,
    // copies it beside destinationAppURL as the candidate and writes the journal in `prepared`.
    // Throws NativeUpdateInstallerError or the collaborators' errors; leaves no candidate, journal or
    // extraction folder behind on failure.
    PreparedNativeUpdateInstallation stage(const PreparedUpdateArtifact& preparedArtifact,
                                           const std::filesystem::path& destinationAppURL,
                                           const std::filesystem::path& stateDirectory,
                                           const std::optional<EmergencyRollbackAuthorization>& rollbackAuthorization);

    // Completes or resumes the transaction of the journal at journalURL, which must be
    // NativeUpdateInstallPaths::journalURL(stateDirectory). The helper role has the new application commit its
    // version floor between two lock sections; the application role does everything in one.
    NativeUpdateInstallationResult perform(const std::filesystem::path& journalURL,
                                           const std::filesystem::path& stateDirectory);

    // Application role only (else invalidExecutionRole, before any lock): records the journal's
    // transition in the ledger from within the newly installed application at applicationURL and
    // moves the journal from `healthCheckPassed` to `ledgerCommitted`.
    void commitVersionFloorFromInstalledApplication(const std::filesystem::path& applicationURL,
                                                    const std::filesystem::path& stateDirectory);

    // Removes, under the transaction lock, what stopped or finished transactions left behind:
    // extraction folders and journal temporaries in the state directory, transaction bundles
    // beside applicationURL that no pending journal names, and every download folder
    // (<downloadsFolder>/<uuid>; none when downloadsFolder is empty). Staging does the same first,
    // keeping the folder of the artifact it installs. Throws SystemError naming the first item that
    // could not be removed, after trying them all, or the lock's errors.
    void sweepLeftovers(const std::filesystem::path& stateDirectory, const std::filesystem::path& applicationURL,
                        const std::filesystem::path& downloadsFolder);

    NativeUpdateInstallerExecutionRole executionRole() const noexcept { return executionRole_; }

private:
    // Whether the ledger holds the journal's transition; nothing when the ledger could not be read.
    using LedgerHolding = std::optional<bool>;

    // A journal as read and validated by the preamble, with the paths it names.
    struct Transaction {
        NativeUpdateInstallJournal journal;
        std::filesystem::path journalURL;
        std::filesystem::path stateDirectory;
        std::filesystem::path destination;
        std::filesystem::path candidate;
        std::filesystem::path backup;
        NativeAppReleaseIdentity identity;
    };

    template <typename Operation>
    auto withTransactionLock(const std::filesystem::path& stateDirectory, Operation&& operation);

    NativeAppReleaseIdentity validatedIdentity() const;
    void sweepLeftoversLocked(const std::filesystem::path& stateDirectory, const std::filesystem::path& applicationFolder,
                              const std::filesystem::path& downloadsFolder,
                              const std::optional<std::filesystem::path>& keptDownload) const;
    // The preamble of every lock section: trust, the journal's place (when journalURL is given), then
    // the journal read from the state directory and validated.
    Transaction loadTransaction(const std::filesystem::path& stateDirectory,
                                const std::optional<std::filesystem::path>& journalURL) const;
    void validate(const NativeUpdateInstallJournal& journal, const std::filesystem::path& stateDirectory) const;
    void verifyPreparedArtifactStillMatches(const PreparedUpdateArtifact& artifact) const;
    NativeUpdateVersionLedger openLedger(const std::filesystem::path& stateDirectory) const;

    void verifyPreSwap(const Transaction& transaction) const;
    void validateBackupCreatedShape(const Transaction& transaction) const;
    void verifyInstalledCandidate(const Transaction& transaction) const;
    static LedgerHolding ledgerContainsTransition(const NativeUpdateInstallJournal& journal,
                                                  NativeUpdateVersionLedger& ledger);
    static AuthorizedNativeUpdateTransition transitionOf(const NativeUpdateInstallJournal& journal);

    void runForwardSteps(Transaction& transaction) const;
    void writePhase(Transaction& transaction, NativeUpdateInstallPhase phase) const;
    // Restores the previous bundle and verifies it at the baseline; throws when the installed bundle
    // is not whole afterwards. Sets the journal value's phase to rolledBack.
    void rollback(Transaction& transaction) const;
    // Rolls back and passes failure on; rollbackFailed only when the previous bundle is not restored.
    [[noreturn]] void rollBackAndRethrow(Transaction& transaction, std::exception_ptr failure) const;
    // Writes and archives the journal of a finished rollback as well as the disk allows, never
    // leaving a journal of an earlier phase behind.
    void recordRollback(Transaction& transaction) const;

    NativeUpdateInstallationResult performAsEmbeddedHelper(const std::filesystem::path& journalURL,
                                                           const std::filesystem::path& stateDirectory);
    NativeUpdateInstallationResult performInApplicationProcess(const std::filesystem::path& journalURL,
                                                               const std::filesystem::path& stateDirectory);
    [[noreturn]] void handleApplicationFailure(Transaction& transaction, NativeUpdateVersionLedger& ledger,
                                               std::exception_ptr failure) const;

    std::optional<NativeAppReleaseIdentity> releaseIdentity_;
    std::shared_ptr<const NativeUpdateArchiveExtracting> archiveExtractor_;
    std::shared_ptr<const NativeAppReleaseVerifying> appVerifier_;
    std::shared_ptr<const NativeUpdateHealthChecking> healthChecker_;
    std::shared_ptr<const NativeUpdateApplicationVersionFloorCommitting> applicationVersionFloorCommitter_;
    std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore_;
    std::optional<std::string> trustedRollbackPublicKeyBase64_;
    Clock clock_;
    NativeUpdateInstallerExecutionRole executionRole_;
};

}  // namespace vintrel
