#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/connectivity/DeviceTokenStoring.h"
#include "core/connectivity/KeyringState.h"

namespace vintrel {

// One read of the device token with what the keyring said: the token when it answered with one,
// the keyring's state, and the failure's text for the operator when it did not answer.
struct DeviceTokenRead {
    std::optional<std::string> token;
    KeyringState state = KeyringState::reading;
    std::optional<std::string> failure;

    // Loads the token from store (blocking: run it off the main thread). Never throws: a
    // KeychainError's status becomes the state, any other failure is unreadable.
    static DeviceTokenRead from(DeviceTokenStoring& store);

    bool answered() const { return !failure; }

    // The state a keyring call's failure leaves: a KeychainError status's state (locked, not
    // answering, ...); nothing for any other error (a refused token says nothing of the keyring).
    static std::optional<KeyringState> keyringFailureOf(const std::exception& error);
};

}  // namespace vintrel
