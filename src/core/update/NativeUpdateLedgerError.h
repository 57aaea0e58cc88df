#pragma once

#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Every failure of the version ledger, its keyring anchor and emergency rollback authorizations.
class NativeUpdateLedgerError final : public Error {
public:
    // In declaration order; only keychainFailure carries a value (the keyring status).
    enum class Code {
        keychainFailure,
        invalidRollbackAuthorization,
        expiredOrInvalidRollbackWindow,
        invalidRollbackSignature,
        rollbackTargetMismatch,
        rollbackNonceAlreadyConsumed,
        downgradeOrReplayRejected,
        replayedArtifact,
        invalidVersionOrDigest,
        missingInstalledVersionBaseline,
        concurrentLedgerChange,
        missingLedgerAnchor,
        invalidLedgerAnchor,
        invalidLedgerFile,
        ledgerAuthenticationFailed,
        ledgerTruncated,
        ledgerAnchorDiverged,
        insecureStateDirectory,
        ledgerLockFailed,
    };

    explicit NativeUpdateLedgerError(Code code, std::int32_t status = 0) : code_(code), status_(status) {}
    // keychainFailure with the keyring's status.
    static NativeUpdateLedgerError keychainFailure(std::int32_t status) { return NativeUpdateLedgerError(Code::keychainFailure, status); }

    Code code() const noexcept { return code_; }
    // The keyring status of keychainFailure; 0 for every other case.
    std::int32_t status() const noexcept { return status_; }
    std::string localizedDescription() const override;

    friend bool operator==(const NativeUpdateLedgerError& a, const NativeUpdateLedgerError& b) {
        return a.code_ == b.code_ && a.status_ == b.status_;
    }

private:
    Code code_;
    std::int32_t status_;
};

}  // namespace vintrel
