/*
 * Tests the installer's value types. These are the two-way mapping between phases and their raw
 * strings, field-wise equality of installation results, and the fixed user-facing text of each
 * error code. The error test checks that localizedDescription and what() give the same text, and
 * that errors compare by code.
 */
#include "core/update/NativeUpdateInstallerTypes.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

using InstallerCode = NativeUpdateInstallerError::Code;

// Seven phases are checked, each mapping to its snake_case raw value and back.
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
    // Parsing is exact and case-sensitive: uppercase, mixed case, camelCase, empty and
    // trailing-space strings all yield nullopt.
    for (const char* raw : {"BACKUP_CREATED", "Backup_Created", "backupCreated", "rolledBack", "", "prepared "}) {
        EXPECT_FALSE(nativeUpdateInstallPhase(raw).has_value()) << raw;
    }
}

// All three fields take part in equality, so changing any single one makes two results unequal.
TEST(NativeUpdateInstallationResultTest, EqualOnlyWhenEveryFieldIsEqual) {
    const NativeUpdateInstallationResult base{"id", "1.2.3", false};
    EXPECT_EQ(base, (NativeUpdateInstallationResult{"id", "1.2.3", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"other", "1.2.3", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"id", "1.2.4", false}));
    EXPECT_NE(base, (NativeUpdateInstallationResult{"id", "1.2.3", true}));
}

TEST(NativeUpdateInstallerErrorTest, EveryCaseHasItsDescription) {
    // Pins the exact text for each listed code. A change to any message, even in punctuation,
    // fails here.
    const std::pair<InstallerCode, const char*> cases[] = {
        {InstallerCode::installationTrustNotConfigured,
         "Native installation is disabled because the production Developer ID identity is not compiled into this "
         "build."},
        {InstallerCode::invalidExecutionRole,
         "This native update operation is not allowed in the current app/helper execution role."},
        {InstallerCode::invalidStateDirectory, "The native update state directory is invalid or not private."},
        {InstallerCode::invalidDestination,
         "The native update destination is not an existing VintrelHost.app bundle (or legacy Vintrel Host.app "
         "installation)."},
        {InstallerCode::invalidApplicationMetadata, "The native app bundle metadata is missing or invalid."},
        {InstallerCode::preparedArtifactChanged, "The prepared update artifact changed after download verification."},
        {InstallerCode::installationRequiresPrivilegedHelper,
         "The Vintrel app location is not writable; a separately reviewed privileged installer helper is required."},
        {InstallerCode::transactionAlreadyPending,
         "A native update transaction is already pending and must be resumed or recovered first."},
        {InstallerCode::transactionPathCollision, "A native update transaction path already exists."},
        {InstallerCode::invalidJournal, "The native update recovery journal is invalid."},
        {InstallerCode::journalPersistenceFailed, "The native update recovery journal could not be durably persisted."},
        {InstallerCode::invalidTransactionShape,
         "The app, candidate, and backup paths do not match the recorded update phase."},
        {InstallerCode::transactionLockFailed, "The native update transaction lock could not be acquired."},
        {InstallerCode::postInstallHealthCheckFailed,
         "The newly installed app failed its bounded launch health check."},
        {InstallerCode::postInstallHealthCheckTimedOut,
         "The newly installed app timed out during its bounded launch health check."},
        {InstallerCode::versionFloorCommitMissing,
         "The app was installed but its authenticated version-floor commit is missing."},
        {InstallerCode::versionFloorCommitDeferred,
         "The new app passed health checks, but its version-floor keyring commit is temporarily unavailable; the "
         "recoverable transaction remains pending."},
        {InstallerCode::transactionAlreadyRolledBack, "The interrupted native update was already rolled back."},
        {InstallerCode::rollbackFailed, "Vintrel could not restore the last-known-good app automatically."},
        {InstallerCode::postCommitCleanupFailed,
         "The update committed, but backup or journal cleanup needs operator attention."},
    };
    for (const auto& [code, text] : cases) {
        const NativeUpdateInstallerError error(code);
        EXPECT_EQ(error.localizedDescription(), text);
        // what() is a C string, so STREQ compares its characters rather than its pointer.
        EXPECT_STREQ(error.what(), text);
        // Two errors built from the same code compare equal.
        EXPECT_EQ(error, NativeUpdateInstallerError(code));
    }
    // Errors with different codes compare unequal.
    EXPECT_NE(NativeUpdateInstallerError(InstallerCode::invalidJournal),
              NativeUpdateInstallerError(InstallerCode::rollbackFailed));
}

}  // namespace
}  // namespace vintrel
