#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// Why a release bundle or an update archive was refused.
class NativeUpdateSecurityError final : public Error {
public:
    // The values are fixed and may be logged, printed or stored: append new cases with the next
    // value; never renumber, reorder or reuse one.
    // Only systemToolFailed (the tool's name), archiveExtractionFailed (the archiver's account of
    // why, when it gave one), invalidArchiveMember (a member refused for its spelling, and why) and
    // duplicateArchiveMember (the two colliding members) carry a value.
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

    explicit NativeUpdateSecurityError(Code code, std::string detail = {})
        : code_(code), detail_(std::move(detail)) {}
    // systemToolFailed naming the tool that could not be started.
    static NativeUpdateSecurityError systemToolFailed(std::string toolName) {
        return NativeUpdateSecurityError(Code::systemToolFailed, std::move(toolName));
    }
    // archiveExtractionFailed with the archiver's own words for the cause (one line of plain text),
    // which the description names after its fixed text.
    static NativeUpdateSecurityError archiveExtractionFailed(std::string cause) {
        return NativeUpdateSecurityError(Code::archiveExtractionFailed, std::move(cause));
    }

    Code code() const noexcept { return code_; }
    // The tool's name for systemToolFailed, the cause for archiveExtractionFailed, the members for
    // invalidArchiveMember and duplicateArchiveMember when known; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    std::string localizedDescription() const override;

    friend bool operator==(const NativeUpdateSecurityError& a, const NativeUpdateSecurityError& b) {
        return a.code_ == b.code_ && a.detail_ == b.detail_;
    }

private:
    Code code_;
    std::string detail_;
};

}  // namespace vintrel
