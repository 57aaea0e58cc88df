#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

    // The JSON object with all eight snake_case members.
    nlohmann::json toJson() const;
    // The record of an object holding all eight members with their types (others ignored); nothing
    // when one is missing or mistyped. Fields are not checked here.
    static std::optional<EmergencyRollbackAuthorization> fromJson(const nlohmann::json& object);
};

}  // namespace vintrel
