#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// What the keyring last said about the device token. Only notPaired means the keyring answered
// that no item is stored; a locked, silent or missing keyring is a state of its own, never "not
// paired".
enum class KeyringState {
    reading,         // not answered yet
    paired,          // the item holds a device token
    notPaired,       // the keyring answered: no item
    notDeviceToken,  // the item holds text without the device-token prefix
    notText,         // the item's bytes are not UTF-8 text
    locked,          // the keyring is locked
    notAnswering,    // the keyring service did not answer in time
    noService,       // no session bus, or no keyring service on it
    unreadable,      // the keyring refused the read or failed otherwise
};

// The state for a read that answered: the stored text, or nothing when no item is stored.
KeyringState keyringStateOfToken(const std::optional<std::string>& token);

// Whether the keyring answered (paired, notPaired, notDeviceToken, notText): the token read with
// the state is what the keyring holds.
bool keyringAnswered(KeyringState state);

// The state for a keyring status that is a failure (see core/platform/SecretStore.h); any status
// this does not know is unreadable.
KeyringState keyringStateOfStatus(int status);

// The state's name in the browser page's status ("reading", "paired", "notPaired",
// "notDeviceToken", "notText", "locked", "notAnswering", "noService", "unreadable").
std::string_view keyringStateName(KeyringState state);

// The state of a name keyringStateName() gives; nothing for any other text.
std::optional<KeyringState> keyringStateNamed(std::string_view name);

// What the page, the dashboard and the settings say of the pairing in this state: "Paired.",
// "Not paired yet.", or a sentence saying what the keyring did.
std::string keyringStateSentence(KeyringState state);

// Every state, in declaration order.
inline constexpr KeyringState kKeyringStates[] = {
    KeyringState::reading,        KeyringState::paired,    KeyringState::notPaired,
    KeyringState::notDeviceToken, KeyringState::notText,   KeyringState::locked,
    KeyringState::notAnswering,   KeyringState::noService, KeyringState::unreadable,
};

}  // namespace vintrel
