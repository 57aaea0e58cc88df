/*
 * Derives and names the keyring states: from a loaded token, from a failed call's status, and as a
 * stable name and an operator sentence. keyringAnswered splits the states into those where the
 * keyring answered about its item and those where it did not. keyringStateNamed inverts
 * keyringStateName by scanning kKeyringStates, so only states listed there round-trip from a name.
 */
#include "core/connectivity/KeyringState.h"

#include "core/connectivity/DeviceTokenStoring.h"
#include "core/platform/SecretStore.h"

namespace vintrel {

KeyringState keyringStateOfToken(const std::optional<std::string>& token) {
    // No item at all is notPaired; an item whose text lacks the device prefix, such as "abc", is
    // notDeviceToken.
    if (!token) return KeyringState::notPaired;
    return isDeviceToken(*token) ? KeyringState::paired : KeyringState::notDeviceToken;
}

bool keyringAnswered(KeyringState state) {
    switch (state) {
        case KeyringState::paired:
        case KeyringState::notPaired:
        case KeyringState::notDeviceToken:
        case KeyringState::notText:
            return true;
        case KeyringState::reading:
        case KeyringState::locked:
        case KeyringState::notAnswering:
        case KeyringState::noService:
        case KeyringState::unreadable:
            return false;
    }
    // Reached only for a value outside the enumerators, which counts as not answered.
    return false;
}

KeyringState keyringStateOfStatus(int status) {
    switch (status) {
        case kSecretKeyringLocked: return KeyringState::locked;
        case kSecretNotResponding: return KeyringState::notAnswering;
        // A missing session bus and a missing service both read as noService; every other status,
        // including codes not listed here, reads as unreadable.
        case kSecretNoSessionBus:
        case kSecretNoService: return KeyringState::noService;
        default: return KeyringState::unreadable;
    }
}

std::string_view keyringStateName(KeyringState state) {
    switch (state) {
        case KeyringState::reading: return "reading";
        case KeyringState::paired: return "paired";
        case KeyringState::notPaired: return "notPaired";
        case KeyringState::notDeviceToken: return "notDeviceToken";
        case KeyringState::notText: return "notText";
        case KeyringState::locked: return "locked";
        case KeyringState::notAnswering: return "notAnswering";
        case KeyringState::noService: return "noService";
        case KeyringState::unreadable: return "unreadable";
    }
    // Same fallback as above: a value outside the enumerators is named as unreadable.
    return "unreadable";
}

std::optional<KeyringState> keyringStateNamed(std::string_view name) {
    for (const KeyringState state : kKeyringStates) {
        // Names compare exactly, case included; an unknown name gives nothing.
        if (keyringStateName(state) == name) return state;
    }
    return std::nullopt;
}

std::string keyringStateSentence(KeyringState state) {
    switch (state) {
        case KeyringState::reading: return "Reading the pairing from the keyring\u2026";
        case KeyringState::paired: return "Paired.";
        case KeyringState::notPaired: return "Not paired yet.";
        case KeyringState::notDeviceToken:
            return "The keyring holds a credential that is not a Vintrel device token. Pair this computer again.";
        case KeyringState::notText:
            return "The keyring holds a credential that is not readable text. Pair this computer again.";
        case KeyringState::locked: return "The keyring is locked. Unlock it to use this computer's pairing.";
        case KeyringState::notAnswering:
            return "The keyring is not answering. The pairing shows here once it answers again.";
        case KeyringState::noService:
            return "No keyring service is running in this session, so the pairing cannot be read.";
        case KeyringState::unreadable: return "The keyring refused to read the pairing.";
    }
    // A value outside the enumerators gets the unreadable sentence.
    return "The keyring refused to read the pairing.";
}

}  // namespace vintrel
