#include "core/update/UpdateManifest.h"

#include <algorithm>

#include "core/platform/Unicode.h"
#include "core/update/SemanticVersion.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateURLRules.h"

namespace vintrel {

namespace {

using Code = UpdateCheckError::Code;

bool isLowerHexDigest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Control (Cc) and format (Cf) characters can make two different texts look alike or hide a line
// break in the signed text. Ill-formed UTF-8 is just as ambiguous.
bool isAmbiguous(std::string_view text) {
    if (!unicode::isValidUtf8(text)) return true;
    const auto scalars = unicode::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(), unicode::isControlOrFormat);
}

bool readInt64(const nlohmann::json& value, std::int64_t& field) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        field = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return false;
        field = static_cast<std::int64_t>(unsignedValue);
        return true;
    }
    return false;
}

bool readString(const nlohmann::json& value, std::string& field) {
    if (!value.is_string()) return false;
    field = value.get<std::string>();
    return true;
}

template <typename T, typename Read>
bool readRequired(const nlohmann::json& object, const char* key, T& field, Read read) {
    const auto found = object.find(key);
    return found != object.end() && read(*found, field);
}

}  // namespace

void UpdateManifest::validateSignedFields() const {
    if (schemaVersion != 1) throw UpdateCheckError(Code::unsupportedManifestSchema);
    if (!SemanticVersion::parse(version)) throw UpdateCheckError(Code::invalidManifestVersion);
    if (!update_url::isSecureURL(downloadURL)) throw UpdateCheckError(Code::invalidDownloadURL);
    if (!isLowerHexDigest(sha256)) throw UpdateCheckError(Code::invalidArtifactDigest);
    if (artifactSizeBytes < 1 || artifactSizeBytes > SignedUpdateChecker::maximumArtifactBytes) {
        throw UpdateCheckError(Code::invalidArtifactSize);
    }
    if (minimumSystemVersion && !SignedUpdateChecker::isValidSystemVersion(*minimumSystemVersion)) {
        throw UpdateCheckError(Code::invalidMinimumSystemVersion);
    }
    if (isAmbiguous(version) || isAmbiguous(downloadURL) || isAmbiguous(sha256) ||
        isAmbiguous(minimumSystemVersion.value_or(""))) {
        throw UpdateCheckError(Code::ambiguousManifestField);
    }
}

Bytes UpdateManifest::canonicalSigningPayload() const {
    validateSignedFields();
    std::string text;
    text += "vintrel-update-manifest-v1\n";
    text += "schema_version=" + std::to_string(schemaVersion) + "\n";
    text += "channel=" + std::string(UpdateChannelConfig::rawValue(channel)) + "\n";
    text += "version=" + version + "\n";
    text += "download_url=" + downloadURL + "\n";
    text += "sha256=" + sha256 + "\n";
    text += "artifact_size_bytes=" + std::to_string(artifactSizeBytes) + "\n";
    text += "minimum_system_version=" + minimumSystemVersion.value_or("") + "\n";
    return Bytes(text.begin(), text.end());
}

std::optional<UpdateManifest> UpdateManifest::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    UpdateManifest manifest;
    const auto readChannel = [](const nlohmann::json& value, UpdateChannelConfig::Channel& field) {
        if (!value.is_string()) return false;
        const auto channel = UpdateChannelConfig::channelFromRawValue(value.get_ref<const std::string&>());
        if (channel) field = *channel;
        return channel.has_value();
    };
    const bool ok = readRequired(json, "schema_version", manifest.schemaVersion, readInt64) &&
                    readRequired(json, "channel", manifest.channel, readChannel) &&
                    readRequired(json, "version", manifest.version, readString) &&
                    readRequired(json, "download_url", manifest.downloadURL, readString) &&
                    readRequired(json, "sha256", manifest.sha256, readString) &&
                    readRequired(json, "artifact_size_bytes", manifest.artifactSizeBytes, readInt64) &&
                    readRequired(json, "ed25519_signature_base64", manifest.ed25519SignatureBase64, readString);
    if (!ok) return std::nullopt;
    if (const auto minimum = json.find("minimum_system_version"); minimum != json.end() && !minimum->is_null()) {
        if (!minimum->is_string()) return std::nullopt;
        manifest.minimumSystemVersion = minimum->get<std::string>();
    }
    return manifest;
}

std::optional<UpdateManifest> UpdateManifest::decode(const Bytes& bytes) {
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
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
    if (minimumSystemVersion) json["minimum_system_version"] = *minimumSystemVersion;
    return json;
}

}  // namespace vintrel
