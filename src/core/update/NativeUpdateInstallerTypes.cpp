/*
 * Maps each install phase to the text the journal stores and back, using one shared table, and
 * gives each installer error code its fixed operator-facing description. Both phase lookups scan
 * the same table, so a phase's text and its parsing cannot drift apart.
 */
#include "core/update/NativeUpdateInstallerTypes.h"

#include <array>
#include <utility>

namespace vintrel {

namespace {

// Each phase needs exactly one row here, and its text must be unique. The array size must match
// the row count because more initializers than the declared size fail to compile.
constexpr std::array<std::pair<NativeUpdateInstallPhase, std::string_view>, 7> kPhaseNames{{
    {NativeUpdateInstallPhase::prepared, "prepared"},
    {NativeUpdateInstallPhase::backupCreated, "backup_created"},
    {NativeUpdateInstallPhase::candidateInstalled, "candidate_installed"},
    {NativeUpdateInstallPhase::healthCheckPassed, "health_check_passed"},
    {NativeUpdateInstallPhase::ledgerCommitted, "ledger_committed"},
    {NativeUpdateInstallPhase::committed, "committed"},
    {NativeUpdateInstallPhase::rolledBack, "rolled_back"},
}};

}  // namespace

// Scans the table in order and returns the first row's text, so rawValue(healthCheckPassed) gives
// "health_check_passed". The view points into static storage and stays valid.
std::string_view rawValue(NativeUpdateInstallPhase phase) {
    for (const auto& [candidate, name] : kPhaseNames) {
        if (candidate == phase) return name;
    }
    // A phase value without a row, such as one cast from an out-of-range integer, yields an empty
    // view rather than throwing.
    return {};
}

// Compares the whole text byte for byte, so "committed" gives committed while "Committed" or
// "committed " give nothing.
std::optional<NativeUpdateInstallPhase> nativeUpdateInstallPhase(std::string_view raw) {
    for (const auto& [phase, name] : kPhaseNames) {
        if (name == raw) return phase;
    }
    // Unknown text returns no phase and leaves it to the caller to reject the journal.
    return std::nullopt;
}

// The switch has no default, so compilers that warn on unhandled enumerators flag a newly appended
// Code that has no text yet.
std::string NativeUpdateInstallerError::localizedDescription() const {
    using enum Code;
    switch (code_) {
        case installationTrustNotConfigured:
            return "Native installation is disabled because the production Developer ID identity is not compiled "
                   "into this build.";
        case invalidExecutionRole:
            return "This native update operation is not allowed in the current app/helper execution role.";
        case invalidStateDirectory:
            return "The native update state directory is invalid or not private.";
        case invalidDestination:
            return "The native update destination is not an existing VintrelHost.app bundle (or legacy Vintrel "
                   "Host.app installation).";
        case invalidApplicationMetadata:
            return "The native app bundle metadata is missing or invalid.";
        case preparedArtifactChanged:
            return "The prepared update artifact changed after download verification.";
        case installationRequiresPrivilegedHelper:
            return "The Vintrel app location is not writable; a separately reviewed privileged installer helper is "
                   "required.";
        case transactionAlreadyPending:
            return "A native update transaction is already pending and must be resumed or recovered first.";
        case transactionPathCollision:
            return "A native update transaction path already exists.";
        case invalidJournal:
            return "The native update recovery journal is invalid.";
        case journalPersistenceFailed:
            return "The native update recovery journal could not be durably persisted.";
        case invalidTransactionShape:
            return "The app, candidate, and backup paths do not match the recorded update phase.";
        case transactionLockFailed:
            return "The native update transaction lock could not be acquired.";
        case postInstallHealthCheckFailed:
            return "The newly installed app failed its bounded launch health check.";
        case postInstallHealthCheckTimedOut:
            return "The newly installed app timed out during its bounded launch health check.";
        case versionFloorCommitMissing:
            return "The app was installed but its authenticated version-floor commit is missing.";
        case versionFloorCommitDeferred:
            return "The new app passed health checks, but its version-floor keyring commit is temporarily "
                   "unavailable; the recoverable transaction remains pending.";
        case transactionAlreadyRolledBack:
            return "The interrupted native update was already rolled back.";
        case rollbackFailed:
            return "Vintrel could not restore the last-known-good app automatically.";
        case postCommitCleanupFailed:
            return "The update committed, but backup or journal cleanup needs operator attention.";
    }
    // Reached only for a value outside the enumerators, for example one cast from a stored number;
    // it returns an empty description.
    return {};
}

}  // namespace vintrel
