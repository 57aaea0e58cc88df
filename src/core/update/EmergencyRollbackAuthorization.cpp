#include "core/update/EmergencyRollbackAuthorization.h"

#include "core/update/JsonMembers.h"

namespace vintrel {

nlohmann::json EmergencyRollbackAuthorization::toJson() const {
    return {
        {"schema_version", schemaVersion},
        {"target_version", targetVersion},
        {"target_sha256", targetSHA256},
        {"issued_at_unix_seconds", issuedAtUnixSeconds},
        {"expires_at_unix_seconds", expiresAtUnixSeconds},
        {"nonce", nonce},
        {"reason_code", reasonCode},
        {"ed25519_signature_base64", ed25519SignatureBase64},
    };
}

std::optional<EmergencyRollbackAuthorization> EmergencyRollbackAuthorization::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto schema = json_members::int64(object, "schema_version");
    auto targetVersion = json_members::string(object, "target_version");
    auto targetSHA256 = json_members::string(object, "target_sha256");
    auto issued = json_members::int64(object, "issued_at_unix_seconds");
    auto expires = json_members::int64(object, "expires_at_unix_seconds");
    auto nonce = json_members::string(object, "nonce");
    auto reason = json_members::string(object, "reason_code");
    auto signature = json_members::string(object, "ed25519_signature_base64");
    if (!schema || !targetVersion || !targetSHA256 || !issued || !expires || !nonce || !reason || !signature) {
        return std::nullopt;
    }
    return EmergencyRollbackAuthorization{*schema, std::move(*targetVersion), std::move(*targetSHA256), *issued,
                                          *expires, std::move(*nonce), std::move(*reason), std::move(*signature)};
}

}  // namespace vintrel
