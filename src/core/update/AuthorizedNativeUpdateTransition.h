#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// A version transition the ledger allowed: what is installed, from which artifact, and how.
struct AuthorizedNativeUpdateTransition {
    // Whether the transition moves forward or is an authorized emergency rollback.
    enum class Kind { ordinaryUpgrade, emergencyRollback };

    std::string version;
    std::string artifactSHA256;
    Kind kind = Kind::ordinaryUpgrade;
    std::optional<std::string> rollbackNonce;  // the authorization's nonce, emergency rollbacks only
    std::int64_t observedLedgerSequence = 0;   // the ledger's entry count when it was authorized

    friend bool operator==(const AuthorizedNativeUpdateTransition&, const AuthorizedNativeUpdateTransition&) = default;
};

// The stored text of kind: the case name ("ordinaryUpgrade", "emergencyRollback").
std::string_view rawValue(AuthorizedNativeUpdateTransition::Kind kind);
// The kind whose text is exactly raw; nothing otherwise.
std::optional<AuthorizedNativeUpdateTransition::Kind> authorizedNativeUpdateTransitionKind(std::string_view raw);

}  // namespace vintrel
