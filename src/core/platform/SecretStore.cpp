/*
 * Maps keyring failure statuses to sentences for the operator, and builds store from update
 * followed by add.
 */
#include "core/platform/SecretStore.h"

namespace vintrel {

std::optional<std::string> secretFailureSentence(int status) {
    switch (status) {
        case kSecretNoSessionBus: return "The keyring cannot be reached: this session has no D-Bus session bus";
        case kSecretNoService:
            return "No keyring service is running in this session. Install or start one, such as GNOME Keyring, "
                   "then try again";
        case kSecretKeyringLocked:
            return "The keyring is locked. Unlock it (log in again, or unlock it in the keyring manager), then try "
                   "again";
        case kSecretAccessDenied: return "The keyring refused access to this item";
        case kSecretOtherFailure: return "The keyring reported an unexpected error";
        case kSecretNotResponding: return "The keyring service is not answering. Try again in a moment";
        // kSecretSuccess, kSecretItemNotFound, kSecretDuplicateItem and unknown statuses give
        // nothing.
        default: return std::nullopt;
    }
}

int SecretStore::store(const std::string& service, const std::string& account, const Bytes& secret) {
    const int status = update(service, account, secret);
    // Only kSecretItemNotFound falls through to add; success and every other failure, a locked
    // keyring among them, are returned as they are. An item added by someone else between the two
    // calls makes add report kSecretDuplicateItem.
    if (status != kSecretItemNotFound) return status;
    return add(service, account, secret);
}

}  // namespace vintrel
