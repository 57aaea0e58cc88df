/*
 * Validates, serializes and decodes the signed update manifest. canonicalSigningPayload()
 * validates first and then builds the line-per-field text that the Ed25519 signature covers.
 * fromJson() and decode() build a manifest from feed JSON without validating it, and toJson()
 * writes it back with the signature included.
 */
#include "core/update/UpdateManifest.h"

#include <algorithm>

#include "core/platform/BoundedJson.h"
#include "core/platform/Crypto.h"
#include "core/platform/Unicode.h"
#include "core/update/JsonMembers.h"
#include "core/update/SemanticVersion.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateURLRules.h"

namespace vintrel {

namespace {

using Code = UpdateCheckError::Code;

// Control (Cc) and format (Cf) characters can make two different texts look alike or hide a line
// break in the signed text. Ill-formed UTF-8 is just as ambiguous.
bool isAmbiguous(std::string_view text) {
    if (!unicode::isValidUtf8(text)) return true;
    const auto scalars = unicode::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(), unicode::isControlOrFormat);
}

}  // namespace

void UpdateManifest::validateSignedFields() const {
    // Only schema 1 is understood, matching the v1 header line of the payload.
    if (schemaVersion != 1) throw UpdateCheckError(Code::unsupportedManifestSchema);
    if (!SemanticVersion::parse(version)) throw UpdateCheckError(Code::invalidManifestVersion);
    if (!update_url::isSecureURL(downloadURL)) throw UpdateCheckError(Code::invalidDownloadURL);
    if (!crypto::isDigestText(sha256)) throw UpdateCheckError(Code::invalidArtifactDigest);
    // The size must be positive and within the checker's artifact ceiling, so zero and negative
    // sizes from JSON are refused here, not during decoding.
    if (artifactSizeBytes < 1 || artifactSizeBytes > SignedUpdateChecker::maximumArtifactBytes) {
        throw UpdateCheckError(Code::invalidArtifactSize);
    }
    if (minimumSystemVersion && !SignedUpdateChecker::isValidSystemVersion(*minimumSystemVersion)) {
        throw UpdateCheckError(Code::invalidMinimumSystemVersion);
    }
    // An absent minimum version is tested as the empty text, which has no character to refuse.
    if (isAmbiguous(version) || isAmbiguous(downloadURL) || isAmbiguous(sha256) ||
        isAmbiguous(minimumSystemVersion.value_or(""))) {
        throw UpdateCheckError(Code::ambiguousManifestField);
    }
}

Bytes UpdateManifest::canonicalSigningPayload() const {
    // Validation runs first so that no field can carry a line feed and shift where one line ends
    // and the next begins.
    validateSignedFields();
    std::string text;
    text += "vintrel-update-manifest-v1\n";
    text += "schema_version=" + std::to_string(schemaVersion) + "\n";
    text += "channel=" + std::string(UpdateChannelConfig::rawValue(channel)) + "\n";
    text += "version=" + version + "\n";
    text += "download_url=" + downloadURL + "\n";
    text += "sha256=" + sha256 + "\n";
    text += "artifact_size_bytes=" + std::to_string(artifactSizeBytes) + "\n";
    // An absent minimum still produces its line with an empty value, which keeps the count at nine
    // lines; the signature field itself is not part of the payload.
    text += "minimum_system_version=" + minimumSystemVersion.value_or("") + "\n";
    return Bytes(text.begin(), text.end());
}

std::optional<UpdateManifest> UpdateManifest::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto schemaVersion = json_members::int64(json, "schema_version");
    const auto channelText = json_members::string(json, "channel");
    const auto channel = channelText ? UpdateChannelConfig::channelFromRawValue(*channelText) : std::nullopt;
    auto version = json_members::string(json, "version");
    auto downloadURL = json_members::string(json, "download_url");
    auto sha256 = json_members::string(json, "sha256");
    const auto artifactSizeBytes = json_members::int64(json, "artifact_size_bytes");
    auto signature = json_members::string(json, "ed25519_signature_base64");
    // A missing or mistyped required key refuses the object; no field is checked against its rules
    // at this point.
    if (!schemaVersion || !channel || !version || !downloadURL || !sha256 || !artifactSizeBytes || !signature) {
        return std::nullopt;
    }
    UpdateManifest manifest{*schemaVersion, *channel,          std::move(*version), std::move(*downloadURL),
                            std::move(*sha256), *artifactSizeBytes, std::move(*signature), std::nullopt};
    // A null minimum counts as absent, while a present non-string value such as 7 refuses the
    // whole manifest.
    if (const auto minimum = json.find("minimum_system_version"); minimum != json.end() && !minimum->is_null()) {
        if (!minimum->is_string()) return std::nullopt;
        manifest.minimumSystemVersion = minimum->get<std::string>();
    }
    return manifest;
}

std::optional<UpdateManifest> UpdateManifest::decode(const Bytes& bytes) {
    const auto json = bounded_json::parse(bytes);
    // A parse failure shows up as a discarded value here and maps to nothing rather than to an
    // error.
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

nlohmann::ordered_json UpdateManifest::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["schema_version"] = schemaVersion;
    json["channel"] = std::string(UpdateChannelConfig::rawValue(channel));
    json["version"] = version;
    json["download_url"] = downloadURL;
    json["sha256"] = sha256;
    json["artifact_size_bytes"] = artifactSizeBytes;
    json["ed25519_signature_base64"] = ed25519SignatureBase64;
    // Leaving the key out when it is absent lets fromJson read the same manifest back.
    if (minimumSystemVersion) json["minimum_system_version"] = *minimumSystemVersion;
    return json;
}

}  // namespace vintrel
