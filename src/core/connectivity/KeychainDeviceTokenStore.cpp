/*
 * Maps the token store's load, save and remove onto one keyring item under the store's service and
 * fixed account, turning each unaccepted status into a KeychainError. A constructor given no
 * SecretStore uses one LibsecretSecretStore, created on first use and shared by every such store
 * in the process.
 */
#include "core/connectivity/KeychainDeviceTokenStore.h"

#include <utility>

#include "core/platform/LibsecretSecretStore.h"
#include "core/platform/Unicode.h"

namespace vintrel {
namespace {

std::shared_ptr<SecretStore> userKeyring() {
    static const auto shared = std::make_shared<LibsecretSecretStore>();
    return shared;
}

}  // namespace

KeychainDeviceTokenStore::KeychainDeviceTokenStore(std::string service, std::shared_ptr<SecretStore> secrets)
    : service_(std::move(service)), secrets_(secrets ? std::move(secrets) : userKeyring()) {}

std::optional<std::string> KeychainDeviceTokenStore::load() {
    const SecretLookup found = secrets_->lookup(service_, kAccount);
    // A missing item is not a failure: it is the "nothing stored" answer.
    if (found.status == kSecretItemNotFound) return std::nullopt;
    if (found.status != kSecretSuccess) throw KeychainError::status(found.status);
    std::string text(found.secret.begin(), found.secret.end());
    if (!unicode::isValidUtf8(text)) throw KeychainError::notText();
    return text;
}

void KeychainDeviceTokenStore::save(const std::string& token) {
    // Checked before the keyring is touched, so a refused token leaves the stored item as it was.
    if (!isDeviceToken(token)) throw KeychainError::invalidToken();
    const int status = secrets_->store(service_, kAccount, Bytes(token.begin(), token.end()));
    if (status != kSecretSuccess) throw KeychainError::status(status);
}

void KeychainDeviceTokenStore::remove() {
    const int status = secrets_->clear(service_, kAccount);
    // Clearing an item that is not there counts as done.
    if (status != kSecretSuccess && status != kSecretItemNotFound) throw KeychainError::status(status);
}

}  // namespace vintrel
