#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// A signed permission to install one exact older version within a time window, used once.
struct EmergencyRollbackAuthorization {
    std::int64_t schemaVersion = 1;
    std::string targetVersion;
    std::string targetSHA256;
    std::int64_t issuedAtUnixSeconds = 0;
    std::int64_t expiresAtUnixSeconds = 0;
    std::string nonce;
    std::string reasonCode;
    std::string ed25519SignatureBase64;

    friend bool operator==(const EmergencyRollbackAuthorization&, const EmergencyRollbackAuthorization&) = default;

    // Returns when the fields are well formed, now lies inside the window (issued at most 300 s
    // ahead, not yet expired, at most 24 hours long; bounds included) and the Ed25519 signature
    // verifies with the pinned key. Throws NativeUpdateLedgerError invalidRollbackAuthorization,
    // expiredOrInvalidRollbackWindow or invalidRollbackSignature, checked in that order.
    void verify(const std::optional<std::string>& trustedEd25519PublicKeyBase64, std::int64_t nowUnixSeconds) const;

    // The signed text: "vintrel-emergency-rollback-v1" and one "key=value" line per signed field.
    // Throws invalidRollbackAuthorization when a field is malformed.
    Bytes canonicalSigningPayload() const;

    // The JSON object with all eight snake_case members.
    nlohmann::json toJson() const;
    // The record of an object holding all eight members with their types (others ignored); nothing
    // when one is missing or mistyped. Fields are not checked here.
    static std::optional<EmergencyRollbackAuthorization> fromJson(const nlohmann::json& object);

private:
    void validateFields() const;
};

}  // namespace vintrel
