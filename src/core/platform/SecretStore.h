#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// Generic secret items (bytes) in the user's keyring, one per (service, account).
// Every call reports a status instead of throwing:
//
//   status                          meaning
//   0       kSecretSuccess          done
//   -25299  kSecretDuplicateItem    add(): an item for this service and account already exists
//   -25300  kSecretItemNotFound     no item for this service and account
//   -99101  kSecretNoSessionBus     no D-Bus session bus to reach the keyring through
//   -99102  kSecretNoService        the session bus has no secret service
//   -99103  kSecretKeyringLocked    the keyring is locked (or would need an unlock or other dialog)
//   -99104  kSecretAccessDenied     the secret service refused the call or a dialog was dismissed
//   -99105  kSecretOtherFailure     any other keyring or D-Bus failure
//   -99106  kSecretNotResponding    the secret service did not answer in time
//
// A locked keyring is never reported as "not found", and no call ever waits on a dialog.
// Implementations keep the secret only in the keyring: no other copy, no log.
inline constexpr int kSecretSuccess = 0;
inline constexpr int kSecretDuplicateItem = -25299;
inline constexpr int kSecretItemNotFound = -25300;
inline constexpr int kSecretNoSessionBus = -99101;
inline constexpr int kSecretNoService = -99102;
inline constexpr int kSecretKeyringLocked = -99103;
inline constexpr int kSecretAccessDenied = -99104;
inline constexpr int kSecretOtherFailure = -99105;
inline constexpr int kSecretNotResponding = -99106;

// What a failure to reach or use the keyring (kSecretNoSessionBus to kSecretNotResponding) means,
// in words for the operator, without the final period or the status; nothing for other statuses.
std::optional<std::string> secretFailureSentence(int status);

// The result of a look-up: the item's bytes when status is kSecretSuccess, else empty.
struct SecretLookup {
    int status = kSecretItemNotFound;
    Bytes secret;
};

// Implementations are safe to use from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Reads the item's bytes.
    virtual SecretLookup lookup(const std::string& service, const std::string& account) = 0;

    // Replaces the bytes of an existing item; kSecretItemNotFound when there is none.
    virtual int update(const std::string& service, const std::string& account, const Bytes& secret) = 0;

    // Creates the item; kSecretDuplicateItem when it already exists.
    virtual int add(const std::string& service, const std::string& account, const Bytes& secret) = 0;

    // Deletes the item; kSecretItemNotFound when there is none.
    virtual int clear(const std::string& service, const std::string& account) = 0;

    // Updates the item, adding it when there is none yet; the first failing status otherwise.
    int store(const std::string& service, const std::string& account, const Bytes& secret);
};

}  // namespace vintrel
