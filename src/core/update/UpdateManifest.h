#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/UserDefaults.h"
#include "core/update/UpdateChannelConfig.h"

namespace vintrel {

// The update feed's document: the newest release of a channel, where its artifact lies, its size
// and digest, and an Ed25519 signature over the canonical text of those fields.
struct UpdateManifest {
    std::int64_t schemaVersion = 1;
    UpdateChannelConfig::Channel channel = UpdateChannelConfig::Channel::stable;
    std::string version;
    std::string downloadURL;
    std::string sha256;
    std::int64_t artifactSizeBytes = 0;
    std::string ed25519SignatureBase64;
    std::optional<std::string> minimumSystemVersion;

    // Throws UpdateCheckError for the first signed field that breaks its rule (schema, version,
    // download URL, digest, size, minimum system version, control characters), in that order.
    void validateSignedFields() const;

    // The exact bytes the signature covers: nine lines joined by line feeds, ending in one line feed.
    // Throws what validateSignedFields() throws.
    Bytes canonicalSigningPayload() const;

    // Decodes the feed's JSON object: every key but "minimum_system_version" is required and typed;
    // an unknown channel refuses the whole object; other keys are ignored. Nothing when refused.
    static std::optional<UpdateManifest> fromJson(const nlohmann::json& json);
    // Decodes JSON bytes as fromJson does; nothing for bytes that are not JSON.
    static std::optional<UpdateManifest> decode(const Bytes& bytes);
    // All keys, "minimum_system_version" only when present.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

}  // namespace vintrel
