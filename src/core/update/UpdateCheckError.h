#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Why an update check, a manifest or an artifact was refused (SignedUpdateChecker::CheckError).
class UpdateCheckError final : public Error {
public:
    // In declaration order.
    enum class Code {
        feedUnreachable,
        manifestTooLarge,
        malformedManifest,
        unsupportedManifestSchema,
        invalidManifestVersion,
        invalidDownloadURL,
        invalidArtifactDigest,
        invalidArtifactSize,
        invalidMinimumSystemVersion,
        ambiguousManifestField,
        missingOrInvalidTrustedPublicKey,
        channelMismatch,
        invalidManifestSignature,
        systemVersionTooOld,
        noNewerVerifiedUpdate,
        rollbackTargetNotOlder,
        artifactUnreachable,
        artifactTooLarge,
        artifactSizeMismatch,
        artifactDigestMismatch,
    };

    explicit UpdateCheckError(Code code) : code_(code) {}
    Code code() const noexcept { return code_; }
    std::string localizedDescription() const override;
    friend bool operator==(const UpdateCheckError& a, const UpdateCheckError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace vintrel
