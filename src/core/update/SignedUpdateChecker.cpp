/*
 * Fetches a signed release manifest, checks it against the pinned Ed25519 key and the configured
 * channel, and uses semantic versions and the operating system version to decide whether to offer,
 * refuse or roll back to its release. checkForUpdates and prepareEmergencyRollback each begin with
 * fetchVerifiedManifest. prepareUpdate runs checkForUpdates afresh and, like the rollback path,
 * ends in downloadVerifiedArtifact. That method checks the file's size and SHA-256 and removes the
 * download when any check throws. The static helpers validate and compare dotted system version
 * text.
 */
#include "core/update/SignedUpdateChecker.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/platform/Error.h"
#include "core/platform/Uuid.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

using Code = UpdateCheckError::Code;

// Chunk size handed to crypto::sha256OfFile by sha256Hex.
constexpr std::size_t kHashReadBytes = 1024 * 1024;

// Yields nothing for an absent key, text that is not Base64, or a decoded length other than
// kEd25519PublicKeyBytes; hasConfiguredTrustAnchor stops at this test, while fetchVerifiedManifest
// also applies isEd25519PublicKey.
std::optional<Bytes> decodeKey(const std::optional<std::string>& base64Key) {
    if (!base64Key) return std::nullopt;
    auto key = base64::decode(*base64Key);
    if (!key || key->size() != crypto::kEd25519PublicKeyBytes) return std::nullopt;
    return key;
}

// Removes the per-download folder (named by a UUID in text form) of a refused artifact, ignoring
// errors. A file that is not in such a folder is removed alone, so a misbehaving downloader can
// never make us delete a folder that is not ours.
void discardDownload(const std::filesystem::path& file) {
    std::error_code ignored;
    const auto folder = file.parent_path();
    // The folder is removed whole only when uuid::lowercased accepts its name; otherwise only the
    // file goes.
    if (uuid::lowercased(folder.filename().string())) {
        std::filesystem::remove_all(folder, ignored);
    } else {
        std::filesystem::remove(file, ignored);
    }
}

std::int64_t fileSize(const std::filesystem::path& file) {
    struct stat info {};
    // A stat failure becomes a SystemError carrying errno; inside downloadVerifiedArtifact that
    // error also leads to the download being discarded.
    if (::stat(file.c_str(), &info) != 0) throw SystemError::fromErrno(errno, "Could not read the size of " + file.string());
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

// An empty provider falls back to runningSystemVersion, so systemVersionProvider_ is callable even
// when a caller passes an empty std::function.
SignedUpdateChecker::SignedUpdateChecker(std::shared_ptr<UpdateFeedFetching> fetcher,
                                         std::shared_ptr<UpdateArtifactDownloading> artifactDownloader,
                                         std::optional<std::string> trustedEd25519PublicKeyBase64,
                                         SystemVersionProvider systemVersionProvider)
    : fetcher_(std::move(fetcher)),
      artifactDownloader_(std::move(artifactDownloader)),
      trustedEd25519PublicKeyBase64_(std::move(trustedEd25519PublicKeyBase64)),
      systemVersionProvider_(systemVersionProvider ? std::move(systemVersionProvider) : runningSystemVersion) {}

bool SignedUpdateChecker::hasConfiguredTrustAnchor() const {
    return decodeKey(trustedEd25519PublicKeyBase64_).has_value();
}

UpdateManifest SignedUpdateChecker::fetchVerifiedManifest(const UpdateChannelConfig& validated) const {
    const auto key = decodeKey(trustedEd25519PublicKeyBase64_);
    // The key is checked before anything is fetched, so a missing or bad key fails without a
    // network call.
    if (!key || !crypto::isEd25519PublicKey(*key)) throw UpdateCheckError(Code::missingOrInvalidTrustedPublicKey);
    const auto feedURL = Url::parse(validated.feedURL);
    // A feed URL that does not parse is reported as feedUnreachable.
    if (!feedURL) throw UpdateCheckError(Code::feedUnreachable);

    const Bytes body = fetcher_->fetchManifest(*feedURL);
    const auto manifest = UpdateManifest::decode(body);
    if (!manifest) throw UpdateCheckError(Code::malformedManifest);

    // Field validation and the channel check come before the signature is decoded or verified.
    manifest->validateSignedFields();
    if (manifest->channel != validated.channel) throw UpdateCheckError(Code::channelMismatch);
    const auto signature = base64::decode(manifest->ed25519SignatureBase64);
    if (!signature || signature->size() != crypto::kEd25519SignatureBytes) {
        throw UpdateCheckError(Code::invalidManifestSignature);
    }
    const Bytes signedText = manifest->canonicalSigningPayload();
    // The signature is verified over canonicalSigningPayload rather than over the fetched body
    // bytes.
    if (!crypto::ed25519Verify(*key, signedText, *signature)) throw UpdateCheckError(Code::invalidManifestSignature);
    return *manifest;
}

UpdateCheckOutcome SignedUpdateChecker::checkForUpdates(const UpdateChannelConfig& config) const {
    const UpdateChannelConfig validated = config.validated();
    UpdateManifest manifest = fetchVerifiedManifest(validated);

    const auto offered = SemanticVersion::parse(manifest.version);
    const auto running = SemanticVersion::parse(validated.currentVersion);
    // A release is offered only when both versions parse and the offered one is strictly newer;
    // equal, older or unparsable versions all give upToDate, so an offered 1.3.0-beta against
    // running 1.3.0 is upToDate.
    if (offered && running && *running < *offered) {
        // The system version is read only for a newer release, and a manifest without a minimum
        // accepts any system.
        const OperatingSystemVersion system = systemVersionProvider_();
        if (!manifest.minimumSystemVersion || systemVersionSatisfiesMinimum(system, *manifest.minimumSystemVersion)) {
            return UpdateCheckOutcome::verifiedUpdateAvailable(std::move(manifest));
        }
        return UpdateCheckOutcome::updateRequiresNewerSystem(std::move(manifest), system.text());
    }
    return UpdateCheckOutcome::upToDate(validated.currentVersion);
}

PreparedUpdateArtifact SignedUpdateChecker::prepareUpdate(const UpdateChannelConfig& config) const {
    const UpdateCheckOutcome outcome = checkForUpdates(config);
    // Each call fetches and verifies afresh; only verifiedUpdateAvailable reaches the download,
    // using the manifest that was just verified.
    switch (outcome.kind()) {
        case UpdateCheckOutcome::Kind::upToDate:
            throw UpdateCheckError(Code::noNewerVerifiedUpdate);
        case UpdateCheckOutcome::Kind::updateRequiresNewerSystem:
            throw UpdateCheckError(Code::systemVersionTooOld);
        case UpdateCheckOutcome::Kind::verifiedUpdateAvailable:
            break;
    }
    return downloadVerifiedArtifact(*outcome.manifest());
}

PreparedUpdateArtifact SignedUpdateChecker::prepareEmergencyRollback(
    const UpdateChannelConfig& config, const EmergencyRollbackAuthorization& authorization,
    const std::optional<std::string>& trustedRollbackEd25519PublicKeyBase64, std::int64_t nowUnixSeconds) const {
    const UpdateChannelConfig validated = config.validated();
    const UpdateManifest manifest = fetchVerifiedManifest(validated);
    const auto offered = SemanticVersion::parse(manifest.version);
    const auto running = SemanticVersion::parse(validated.currentVersion);
    // A rollback target must be strictly older: an equal version or text that does not parse
    // throws rollbackTargetNotOlder before the authorization is looked at.
    if (!offered || !running || !(*offered < *running)) throw UpdateCheckError(Code::rollbackTargetNotOlder);
    if (manifest.minimumSystemVersion &&
        !systemVersionSatisfiesMinimum(systemVersionProvider_(), *manifest.minimumSystemVersion)) {
        throw UpdateCheckError(Code::systemVersionTooOld);
    }
    // The authorization is checked only after the version and system checks pass, with the key and
    // time the caller supplies.
    authorization.verify(trustedRollbackEd25519PublicKeyBase64, nowUnixSeconds);
    // Exact string comparison, so an authorization for "1.2.0" does not match a manifest version
    // "1.2.0+b", although both parse to equal semantic versions.
    if (authorization.targetVersion != manifest.version || authorization.targetSHA256 != manifest.sha256) {
        throw NativeUpdateLedgerError(NativeUpdateLedgerError::Code::rollbackTargetMismatch);
    }
    return downloadVerifiedArtifact(manifest);
}

PreparedUpdateArtifact SignedUpdateChecker::downloadVerifiedArtifact(const UpdateManifest& manifest) const {
    const auto url = Url::parse(manifest.downloadURL);
    if (!url) throw UpdateCheckError(Code::invalidDownloadURL);
    // The expected size goes to the downloader; the path it returns is what is checked and, on
    // failure, discarded.
    const std::filesystem::path file = artifactDownloader_->downloadArtifact(*url, manifest.artifactSizeBytes);
    try {
        // Size is compared first, so a file of the wrong length is refused before it is hashed.
        if (fileSize(file) != manifest.artifactSizeBytes) throw UpdateCheckError(Code::artifactSizeMismatch);
        if (sha256Hex(file) != manifest.sha256) throw UpdateCheckError(Code::artifactDigestMismatch);
    } catch (...) {
        discardDownload(file);
        throw;
    }
    return PreparedUpdateArtifact{manifest, file, manifest.artifactSizeBytes};
}

std::string SignedUpdateChecker::sha256Hex(const std::filesystem::path& file) {
    return crypto::hexLower(crypto::sha256OfFile(file, kHashReadBytes));
}

bool SignedUpdateChecker::isValidSystemVersion(std::string_view text) {
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Only ASCII decimal digits convert, so this also requires Unicode number characters.
        if (++pieces > 3 || !decimalInt64(piece)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool SignedUpdateChecker::systemVersionSatisfiesMinimum(const OperatingSystemVersion& running,
                                                        std::string_view minimum) {
    std::vector<std::int64_t> required;
    std::size_t start = 0;
    // Using <= visits a trailing empty piece; pieces that decimalInt64 refuses, empty ones
    // included, are left out of required, so "14..2" reads as {14, 2}.
    while (start <= minimum.size()) {
        const std::size_t dot = minimum.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? minimum.size() : dot;
        if (const auto value = decimalInt64(minimum.substr(start, end - start))) required.push_back(*value);
        start = end + 1;
    }
    const std::int64_t current[3] = {running.majorVersion, running.minorVersion, running.patchVersion};
    const std::size_t positions = std::max<std::size_t>(3, required.size());
    for (std::size_t i = 0; i < positions; ++i) {
        const std::int64_t have = i < 3 ? current[i] : 0;
        const std::int64_t need = i < required.size() ? required[i] : 0;
        if (have != need) return have > need;
    }
    // Every position is equal, so the running version meets the minimum exactly.
    return true;
}

}  // namespace vintrel
