/*
 * Turns a security error code into the sentence shown to the user. Four codes splice detail_ into
 * their text; three of them, the archive member and extraction cases, fall back to a fixed
 * sentence when detail_ is empty, while systemToolFailed always splices it in.
 */
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {

std::string NativeUpdateSecurityError::localizedDescription() const {
    switch (code_) {
        case Code::systemToolFailed:
            // The tool name goes into the middle of the sentence with no check for emptiness,
            // unlike the archive cases below.
            return "The required Linux update validation tool " + detail_ + " could not run.";
        case Code::invalidReleaseIdentity:
            return "The compiled native release identity is missing or invalid.";
        case Code::invalidExpectedVersion:
            return "The expected native app version is invalid.";
        case Code::invalidApplicationBundle:
            return "The update does not contain a safe Linux application bundle.";
        case Code::applicationIdentityMismatch:
            return "The update app identifier, executable, or version does not match the signed release metadata.";
        case Code::codeSignatureRejected:
            return "Linux rejected the update app's code signature or designated requirement.";
        case Code::releaseSignatureIdentityMismatch:
            return "The update is not a hardened Developer ID Application signed by the configured Vintrel team.";
        case Code::notarizationStapleRejected:
            return "The update app does not contain a valid notarization staple.";
        case Code::gatekeeperAssessmentRejected:
            return "The release assessment rejected the update app.";
        case Code::invalidUpdateArchive:
            return "The update artifact is not a structurally valid Vintrel ZIP archive.";
        case Code::unsupportedUpdateArchive:
            return "The update ZIP uses an unsupported or unsafe feature.";
        case Code::invalidArchiveMember:
            // Without detail the sentence ends at "path."; with it a colon and the detail text
            // follow.
            if (detail_.empty()) return "The update ZIP contains an invalid member path.";
            return "The update ZIP contains an invalid member path: " + detail_;
        case Code::ambiguousArchiveMember:
            return "The update ZIP contains conflicting local and central member metadata.";
        case Code::duplicateArchiveMember:
            // Same pattern: the colliding members, when known, are appended after a colon.
            if (detail_.empty()) return "The update ZIP contains duplicate or case-colliding member paths.";
            return "The update ZIP contains duplicate or case-colliding member paths: " + detail_;
        case Code::archiveContainsLinkOrSpecialFile:
            return "The update ZIP contains a link or special file.";
        case Code::expandedArchiveTooLarge:
            return "The expanded update ZIP exceeds the four-gigabyte safety limit.";
        case Code::invalidArchiveLayout:
            return "The update ZIP must contain exactly one top-level VintrelHost.app.";
        case Code::archiveExtractionFailed:
            // The archiver's cause, when it gave one, is appended verbatim after a colon.
            if (detail_.empty()) return "Linux could not extract the verified update ZIP.";
            return "Linux could not extract the verified update ZIP: " + detail_;
    }
    // Reached for a value outside the enumerators; gives a generic sentence rather than an empty
    // one.
    return "The update failed a security check.";
}

}  // namespace vintrel
