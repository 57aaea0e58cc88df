/*
 * Turns one blocking load of the device token into a DeviceTokenRead that never throws, and maps a
 * failed keyring call's exception to the state it leaves. A returned load takes its state from the
 * token. A KeychainError either reports an item without text as an answer or carries its status's
 * state and text. Any other failure reads as unreadable, with its text.
 */
#include "core/connectivity/DeviceTokenRead.h"

#include <exception>

#include "core/connectivity/KeychainError.h"

namespace vintrel {

DeviceTokenRead DeviceTokenRead::from(DeviceTokenStoring& store) {
    DeviceTokenRead read;
    try {
        read.token = store.load();
        read.state = keyringStateOfToken(read.token);
    } catch (const KeychainError& error) {
        read.token.reset();
        if (error.code() == KeychainError::Code::notText) {
            read.state = KeyringState::notText;  // the keyring answered: its item holds no text
            // Returning before failure is set keeps answered() true: the keyring did give an item,
            // just not text.
            return read;
        }
        read.state = keyringStateOfStatus(error.osStatus());
        read.failure = error.localizedDescription();
    } catch (const Error& error) {
        read.token.reset();
        read.state = KeyringState::unreadable;
        read.failure = error.localizedDescription();
    } catch (const std::exception& error) {
        read.token.reset();
        read.state = KeyringState::unreadable;
        read.failure = error.what();
    }
    return read;
}

std::optional<KeyringState> DeviceTokenRead::keyringFailureOf(const std::exception& error) {
    const auto* keychain = dynamic_cast<const KeychainError*>(&error);
    if (!keychain || keychain->code() != KeychainError::Code::status) return std::nullopt;
    return keyringStateOfStatus(keychain->osStatus());
}

}  // namespace vintrel
