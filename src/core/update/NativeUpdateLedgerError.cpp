/*
 * Maps each ledger error code to the sentence shown to the user. Only keychainFailure uses the
 * stored status, and then takes its wording from secretFailureSentence when that has one; every
 * other case returns fixed text.
 */
#include "core/update/NativeUpdateLedgerError.h"

#include "core/platform/SecretStore.h"

namespace vintrel {

std::string NativeUpdateLedgerError::localizedDescription() const {
    switch (code_) {
        // The status always appears in parentheses at the end. When secretFailureSentence has
        // wording for the status it comes first in its own sentence; otherwise the status follows
        // directly, e.g. status 7 without wording gives "The native update keyring anchor failed
        // (keyring status 7)."
        case Code::keychainFailure: {
            const std::string status = "(keyring status " + std::to_string(status_) + ").";
            if (const auto sentence = secretFailureSentence(status_)) {
                return "The native update keyring anchor failed. " + *sentence + " " + status;
            }
            return "The native update keyring anchor failed " + status;
        }
        case Code::invalidRollbackAuthorization:
            return "The emergency rollback authorization is malformed.";
        case Code::expiredOrInvalidRollbackWindow:
            return "The emergency rollback authorization is expired or exceeds its 24-hour window.";
        case Code::invalidRollbackSignature:
            return "The emergency rollback authorization is not signed by the pinned offline rollback authority.";
        case Code::rollbackTargetMismatch:
            return "The emergency rollback authorization does not name this exact version and artifact.";
        case Code::rollbackNonceAlreadyConsumed:
            return "This emergency rollback authorization has already been consumed.";
        case Code::downgradeOrReplayRejected:
            return "The update is not newer than the highest installed version, so downgrade or replay was rejected.";
        case Code::replayedArtifact:
            return "This update artifact has already appeared in the installed-version ledger.";
        case Code::invalidVersionOrDigest:
            return "The installed-version ledger received an invalid version or SHA-256.";
        case Code::missingInstalledVersionBaseline:
            return "The installed-version ledger has no trusted baseline.";
        case Code::concurrentLedgerChange:
            return "The installed-version ledger changed while the update transaction was in progress.";
        case Code::missingLedgerAnchor:
            return "The installed-version ledger exists but its keyring anchor is missing.";
        case Code::invalidLedgerAnchor:
            return "The installed-version keyring anchor is invalid.";
        case Code::invalidLedgerFile:
            return "The installed-version ledger file is invalid or not private.";
        case Code::ledgerAuthenticationFailed:
            return "The installed-version ledger authentication chain is invalid.";
        case Code::ledgerTruncated:
            return "The installed-version ledger was truncated behind its keyring anchor.";
        case Code::ledgerAnchorDiverged:
            return "The installed-version ledger diverged from its keyring anchor.";
        case Code::insecureStateDirectory:
            return "The native update state directory is not private to this user.";
        case Code::ledgerLockFailed:
            return "The native update ledger could not acquire its process lock.";
    }
    // Reached only for a value outside the enumerators, such as one cast from a stored integer;
    // the description is then empty.
    return {};
}

}  // namespace vintrel
