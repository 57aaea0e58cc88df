#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Why an update check, a manifest or an artifact was refused (SignedUpdateChecker::CheckError).
class UpdateCheckError final : public Error {
public:
    // The values are fixed and may be logged, printed or stored: append new cases with the next
    // value; never renumber, reorder or reuse one.
    enum class Code {
        feedUnreachable = 0,
        manifestTooLarge = 1,
        malformedManifest = 2,
        unsupportedManifestSchema = 3,
        invalidManifestVersion = 4,
        invalidDownloadURL = 5,
        invalidArtifactDigest = 6,
        invalidArtifactSize = 7,
        invalidMinimumSystemVersion = 8,
        ambiguousManifestField = 9,
        missingOrInvalidTrustedPublicKey = 10,
        channelMismatch = 11,
        invalidManifestSignature = 12,
        systemVersionTooOld = 13,
        noNewerVerifiedUpdate = 14,
        rollbackTargetNotOlder = 15,
        artifactUnreachable = 16,
        artifactTooLarge = 17,
        artifactSizeMismatch = 18,
        artifactDigestMismatch = 19,
    };

    explicit UpdateCheckError(Code code) : code_(code) {}
    Code code() const noexcept { return code_; }
    std::string localizedDescription() const override;
    friend bool operator==(const UpdateCheckError& a, const UpdateCheckError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace vintrel
