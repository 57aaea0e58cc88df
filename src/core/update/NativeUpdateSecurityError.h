#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Why a release bundle or an update archive was refused.
class NativeUpdateSecurityError final : public Error {
public:
    // In declaration order; only systemToolFailed carries a value (the tool's name).
    enum class Code {
        systemToolFailed,
        invalidReleaseIdentity,
        invalidExpectedVersion,
        invalidApplicationBundle,
        applicationIdentityMismatch,
        codeSignatureRejected,
        releaseSignatureIdentityMismatch,
        notarizationStapleRejected,
        gatekeeperAssessmentRejected,
        invalidUpdateArchive,
        unsupportedUpdateArchive,
        invalidArchiveMember,
        ambiguousArchiveMember,
        duplicateArchiveMember,
        archiveContainsLinkOrSpecialFile,
        expandedArchiveTooLarge,
        invalidArchiveLayout,
        archiveExtractionFailed,
    };

    explicit NativeUpdateSecurityError(Code code, std::string toolName = {})
        : code_(code), toolName_(std::move(toolName)) {}
    // systemToolFailed naming the tool that could not be started.
    static NativeUpdateSecurityError systemToolFailed(std::string toolName) {
        return NativeUpdateSecurityError(Code::systemToolFailed, std::move(toolName));
    }

    Code code() const noexcept { return code_; }
    // The tool's name for systemToolFailed; empty otherwise.
    const std::string& toolName() const noexcept { return toolName_; }
    std::string localizedDescription() const override;

    friend bool operator==(const NativeUpdateSecurityError& a, const NativeUpdateSecurityError& b) {
        return a.code_ == b.code_ && a.toolName_ == b.toolName_;
    }

private:
    Code code_;
    std::string toolName_;
};

}  // namespace vintrel
