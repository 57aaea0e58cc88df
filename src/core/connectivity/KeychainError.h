#pragma once

#include <cstdint>

#include "core/platform/Error.h"

namespace vintrel {

// A failure of the device-token store: a keyring status it does not accept, or a token that is
// not a device token (also thrown by the agent supervisor for the same reason).
class KeychainError final : public Error {
public:
    enum class Code { status, invalidToken, notText };

    // A keyring call returned this status (see core/platform/SecretStore.h).
    static KeychainError status(std::int32_t status) { return KeychainError(Code::status, status); }
    // The token does not begin with the device-token prefix.
    static KeychainError invalidToken() { return KeychainError(Code::invalidToken, 0); }
    // The stored item's bytes are not UTF-8 text: an item exists, but no token can be read from it.
    static KeychainError notText() { return KeychainError(Code::notText, 0); }

    Code code() const noexcept { return code_; }
    // The carried status; 0 for the other codes.
    std::int32_t osStatus() const noexcept { return status_; }

    std::string localizedDescription() const override;

    friend bool operator==(const KeychainError& a, const KeychainError& b) {
        return a.code_ == b.code_ && a.status_ == b.status_;
    }

private:
    KeychainError(Code code, std::int32_t status) : code_(code), status_(status) {}

    Code code_;
    std::int32_t status_;
};

}  // namespace vintrel
