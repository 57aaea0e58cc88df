#pragma once

#include <cstdint>
#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Every failure of the version ledger, its keyring anchor and emergency rollback authorizations.
class NativeUpdateLedgerError final : public Error {
public:
    // The values are fixed and may be logged, printed or stored: append new cases with the next
    // value; never renumber, reorder or reuse one.
    // Only keychainFailure carries a value (the keyring status).
    enum class Code {
        keychainFailure = 0,
        invalidRollbackAuthorization = 1,
        expiredOrInvalidRollbackWindow = 2,
        invalidRollbackSignature = 3,
        rollbackTargetMismatch = 4,
        rollbackNonceAlreadyConsumed = 5,
        downgradeOrReplayRejected = 6,
        replayedArtifact = 7,
        invalidVersionOrDigest = 8,
        missingInstalledVersionBaseline = 9,
        concurrentLedgerChange = 10,
        missingLedgerAnchor = 11,
        invalidLedgerAnchor = 12,
        invalidLedgerFile = 13,
        ledgerAuthenticationFailed = 14,
        ledgerTruncated = 15,
        ledgerAnchorDiverged = 16,
        insecureStateDirectory = 17,
        ledgerLockFailed = 18,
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
