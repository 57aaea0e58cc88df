#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Why a release bundle or an update archive was refused.
class NativeUpdateSecurityError final : public Error {
public:
    // The values are fixed and may be logged, printed or stored: append new cases with the next
    // value; never renumber, reorder or reuse one.
    // Only systemToolFailed carries a value (the tool's name).
    enum class Code {
        systemToolFailed = 0,
        invalidReleaseIdentity = 1,
        invalidExpectedVersion = 2,
        invalidApplicationBundle = 3,
        applicationIdentityMismatch = 4,
        codeSignatureRejected = 5,
        releaseSignatureIdentityMismatch = 6,
        notarizationStapleRejected = 7,
        gatekeeperAssessmentRejected = 8,
        invalidUpdateArchive = 9,
        unsupportedUpdateArchive = 10,
        invalidArchiveMember = 11,
        ambiguousArchiveMember = 12,
        duplicateArchiveMember = 13,
        archiveContainsLinkOrSpecialFile = 14,
        expandedArchiveTooLarge = 15,
        invalidArchiveLayout = 16,
        archiveExtractionFailed = 17,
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
