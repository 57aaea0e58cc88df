#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/SystemVersion.h"
#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/PreparedUpdateArtifact.h"
#include "core/update/UpdateArtifactDownloading.h"
#include "core/update/UpdateChannelConfig.h"
#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateCheckOutcome.h"
#include "core/update/UpdateFeedFetching.h"
#include "core/update/UpdateManifest.h"

namespace vintrel {

// Learns of and fetches newer releases: every operation fetches the manifest afresh and refuses it
// unless its fields are valid, its channel is the configured one and its Ed25519 signature verifies
// against the pinned release key. Blocking; holds no state between calls.
class SignedUpdateChecker {
public:
    using CheckError = UpdateCheckError;
    // Returns the running system's version; must be callable from any thread.
    using SystemVersionProvider = std::function<OperatingSystemVersion()>;

    // The upper bound of a manifest's artifact size and of every download (1 GiB).
    static constexpr std::int64_t maximumArtifactBytes = 1073741824;

    SignedUpdateChecker(std::shared_ptr<UpdateFeedFetching> fetcher,
                        std::shared_ptr<UpdateArtifactDownloading> artifactDownloader,
                        std::optional<std::string> trustedEd25519PublicKeyBase64,
                        SystemVersionProvider systemVersionProvider = runningSystemVersion);

    // True exactly when the trusted key is present and is standard Base64 of 32 bytes.
    bool hasConfiguredTrustAnchor() const;

    // Fetches and verifies the manifest and compares versions. An older or equal release is never
    // offered. Throws UpdateChannelError, CheckError or the fetcher's own errors.
    UpdateCheckOutcome checkForUpdates(const UpdateChannelConfig& config) const;

    // Checks afresh and downloads the verified newer release, whose size and SHA-256 must match.
    // Throws as checkForUpdates does, noNewerVerifiedUpdate, systemVersionTooOld, or the download's
    // errors; a failure leaves no downloaded file behind.
    PreparedUpdateArtifact prepareUpdate(const UpdateChannelConfig& config) const;

    // Downloads the verified release the feed offers when it is older than the running version and
    // the authorization (checked at nowUnixSeconds with the pinned rollback key) names exactly it.
    // Throws as checkForUpdates does, rollbackTargetNotOlder, systemVersionTooOld, the
    // authorization's NativeUpdateLedgerError, rollbackTargetMismatch, or the download's errors.
    PreparedUpdateArtifact prepareEmergencyRollback(const UpdateChannelConfig& config,
                                                    const EmergencyRollbackAuthorization& authorization,
                                                    const std::optional<std::string>& trustedRollbackEd25519PublicKeyBase64,
                                                    std::int64_t nowUnixSeconds) const;

    // The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB pieces. Throws SystemError.
    static std::string sha256Hex(const std::filesystem::path& file);

    // One to three dot-separated pieces of ASCII decimal digits, each fitting a signed 64-bit integer.
    static bool isValidSystemVersion(std::string_view text);

    // Whether the running version is at least the minimum: numeric pieces of the minimum compared
    // position by position, the shorter side padded with zeros; an empty minimum is always met.
    static bool systemVersionSatisfiesMinimum(const OperatingSystemVersion& running, std::string_view minimum);

private:
    UpdateManifest fetchVerifiedManifest(const UpdateChannelConfig& validated) const;
    PreparedUpdateArtifact downloadVerifiedArtifact(const UpdateManifest& manifest) const;

    std::shared_ptr<UpdateFeedFetching> fetcher_;
    std::shared_ptr<UpdateArtifactDownloading> artifactDownloader_;
    std::optional<std::string> trustedEd25519PublicKeyBase64_;
    SystemVersionProvider systemVersionProvider_;
};

}  // namespace vintrel
