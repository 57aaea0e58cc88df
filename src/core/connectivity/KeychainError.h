#pragma once

#include <cstdint>

#include "core/platform/Error.h"

namespace vintrel {

// A failure of the device-token store: a keyring status it does not accept, or a token that is
// not a device token (also thrown by the agent supervisor for the same reason).
class KeychainError final : public Error {
public:
    enum class Kind { status, invalidToken };

    // A keyring call returned this status (see core/platform/SecretStore.h).
    static KeychainError status(std::int32_t status) { return KeychainError(Kind::status, status); }
    // The token does not begin with the device-token prefix.
    static KeychainError invalidToken() { return KeychainError(Kind::invalidToken, 0); }

    Kind kind() const noexcept { return kind_; }
    // The carried status; 0 for invalidToken.
    std::int32_t osStatus() const noexcept { return status_; }

    std::string localizedDescription() const override;

    friend bool operator==(const KeychainError& a, const KeychainError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    KeychainError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}

    Kind kind_;
    std::int32_t status_;
};

}  // namespace vintrel
