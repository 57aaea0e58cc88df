#include "core/update/NativeUpdateInstallerTypes.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

using Code = NativeUpdateInstallerError::Code;

TEST(NativeUpdateInstallPhaseTest, RawValuesRoundTripAndNothingElseMaps) {
    const std::pair<NativeUpdateInstallPhase, const char*> phases[] = {
        {NativeUpdateInstallPhase::prepared, "prepared"},
        {NativeUpdateInstallPhase::backupCreated, "backup_created"},
        {NativeUpdateInstallPhase::candidateInstalled, "candidate_installed"},
        {NativeUpdateInstallPhase::healthCheckPassed, "health_check_passed"},
        {NativeUpdateInstallPhase::ledgerCommitted, "ledger_committed"},
        {NativeUpdateInstallPhase::committed, "committed"},
        {NativeUpdateInstallPhase::rolledBack, "rolled_back"},
    };
    for (const auto& [phase, raw] : phases) {
        EXPECT_EQ(rawValue(phase), raw);
        EXPECT_EQ(nativeUpdateInstallPhase(raw), phase) << raw;
    }
    for (const char* raw : {"BACKUP_CREATED", "Backup_Created", "backupCreated", "rolledBack", "", "prepared "}) {
        EXPECT_FALSE(nativeUpdateInstallPhase(raw).has_value()) << raw;
    }
}

TEST(NativeUpdateInstallationResultTest, EqualOnlyWhenEveryFieldIsEqual) {
    const NativeUpdateInstallationResult base{"id", "1.2.3", false};
    EXPECT_EQ(base, (NativeUpdateInstallationResult{"id", "1.2.3", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"other", "1.2.3", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"id", "1.2.4", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"id", "1.2.3", true}));
}

TEST(NativeUpdateInstallerErrorTest, EveryCaseHasItsDescription) {
    const std::pair<Code, const char*> cases[] = {
        {Code::installationTrustNotConfigured,
         "Native installation is disabled because the production Developer ID identity is not compiled into this "
         "build."},
        {Code::invalidExecutionRole,
         "This native update operation is not allowed in the current app/helper execution role."},
        {Code::invalidStateDirectory, "The native update state directory is invalid or not private."},
        {Code::invalidDestination,
         "The native update destination is not an existing VintrelHost.app bundle (or legacy Vintrel Host.app "
         "installation)."},
        {Code::invalidApplicationMetadata, "The native app bundle metadata is missing or invalid."},
        {Code::preparedArtifactChanged, "The prepared update artifact changed after download verification."},
        {Code::installationRequiresPrivilegedHelper,
         "The Vintrel app location is not writable; a separately reviewed privileged installer helper is required."},
        {Code::transactionAlreadyPending,
         "A native update transaction is already pending and must be resumed or recovered first."},
        {Code::transactionPathCollision, "A native update transaction path already exists."},
        {Code::invalidJournal, "The native update recovery journal is invalid."},
        {Code::journalPersistenceFailed, "The native update recovery journal could not be durably persisted."},
        {Code::invalidTransactionShape, "The app, candidate, and backup paths do not match the recorded update phase."},
        {Code::transactionLockFailed, "The native update transaction lock could not be acquired."},
        {Code::postInstallHealthCheckFailed, "The newly installed app failed its bounded launch health check."},
        {Code::postInstallHealthCheckTimedOut,
         "The newly installed app timed out during its bounded launch health check."},
        {Code::versionFloorCommitMissing,
         "The app was installed but its authenticated version-floor commit is missing."},
        {Code::versionFloorCommitDeferred,
         "The new app passed health checks, but its version-floor keyring commit is temporarily unavailable; the "
         "recoverable transaction remains pending."},
        {Code::transactionAlreadyRolledBack, "The interrupted native update was already rolled back."},
        {Code::rollbackFailed, "Vintrel could not restore the last-known-good app automatically."},
        {Code::postCommitCleanupFailed, "The update committed, but backup or journal cleanup needs operator attention."},
    };
    for (const auto& [code, text] : cases) {
        const NativeUpdateInstallerError error(code);
        EXPECT_EQ(error.localizedDescription(), text);
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(error, NativeUpdateInstallerError(code));
    }
    EXPECT_NE(NativeUpdateInstallerError(Code::invalidJournal), NativeUpdateInstallerError(Code::rollbackFailed));
}

}  // namespace
}  // namespace vintrel
