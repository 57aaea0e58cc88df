/*
 * Maps each update-check error code to the sentence shown to the operator. Every case returns a
 * fixed English text, and several name the rule the check applied, such as the one-megabyte feed
 * limit, HTTPS without credentials or a pinned 32-byte Ed25519 key.
 */
#include "core/update/UpdateCheckError.h"

namespace vintrel {

std::string UpdateCheckError::localizedDescription() const {
    // With no default label, a code appended to Code and not handled here still compiles and
    // yields the empty string below; compilers that check switch coverage can flag the missing
    // case.
    switch (code_) {
        case Code::feedUnreachable:
            return "Could not reach the update feed. Check the configured URL and network connection.";
        case Code::manifestTooLarge:
            return "The update feed response exceeded the one-megabyte safety limit.";
        case Code::malformedManifest:
            return "The update feed is not a valid Vintrel update manifest.";
        case Code::unsupportedManifestSchema:
            return "The update manifest uses an unsupported signing schema.";
        case Code::invalidManifestVersion:
            return "The update manifest contains an invalid semantic version.";
        case Code::invalidDownloadURL:
            return "The update artifact URL must be HTTPS and must not contain credentials.";
        case Code::invalidArtifactDigest:
            return "The update manifest contains an invalid SHA-256 digest.";
        case Code::invalidArtifactSize:
            return "The update manifest contains an invalid artifact size.";
        case Code::invalidMinimumSystemVersion:
            return "The update manifest contains an invalid minimum glibc version.";
        case Code::ambiguousManifestField:
            return "The update manifest contains an ambiguous control character.";
        case Code::missingOrInvalidTrustedPublicKey:
            return "No valid pinned 32-byte Ed25519 update public key is configured.";
        case Code::channelMismatch:
            return "The signed update manifest belongs to a different release channel.";
        case Code::invalidManifestSignature:
            return "The update manifest signature is invalid. Nothing was downloaded.";
        case Code::systemVersionTooOld:
            return "This computer does not meet the update's minimum glibc version.";
        case Code::noNewerVerifiedUpdate:
            return "No newer verified update is available.";
        // Strictly older means a target equal to the running version is refused, just as a newer
        // one is.
        case Code::rollbackTargetNotOlder:
            return "Emergency rollback preparation requires a target strictly older than the running host.";
        case Code::artifactUnreachable:
            return "The verified update artifact could not be downloaded.";
        case Code::artifactTooLarge:
            return "The update artifact exceeded its signed size ceiling.";
        case Code::artifactSizeMismatch:
            return "The update artifact byte count does not match its signed manifest.";
        case Code::artifactDigestMismatch:
            return "The update artifact SHA-256 does not match its signed manifest.";
    }
    // Reached only for a value outside the enumerators, for example a Code cast from a stored
    // integer such as 20; the caller then gets an empty description.
    return {};
}

}  // namespace vintrel
