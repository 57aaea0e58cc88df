#include "core/connectivity/KeychainDeviceTokenStore.h"

#include <cstdint>
#include <utility>

#include "core/platform/LibsecretSecretStore.h"

namespace vintrel {
namespace {

std::shared_ptr<SecretStore> userKeyring() {
    static const auto shared = std::make_shared<LibsecretSecretStore>();
    return shared;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const Bytes& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) { ++i; continue; }
        if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; code = lead & 0x1Fu; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; code = lead & 0x0Fu; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; code = lead & 0x07u; }
        else return false;
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

KeychainDeviceTokenStore::KeychainDeviceTokenStore(std::string service, std::shared_ptr<SecretStore> secrets)
    : service_(std::move(service)), secrets_(secrets ? std::move(secrets) : userKeyring()) {}

std::optional<std::string> KeychainDeviceTokenStore::load() {
    const SecretLookup found = secrets_->lookup(service_, kAccount);
    if (found.status == kSecretItemNotFound) return std::nullopt;
    if (found.status != kSecretSuccess) throw KeychainError::status(found.status);
    if (!isValidUtf8(found.secret)) return std::nullopt;
    return std::string(found.secret.begin(), found.secret.end());
}

void KeychainDeviceTokenStore::save(const std::string& token) {
    if (!isDeviceToken(token)) throw KeychainError::invalidToken();
    const int status = secrets_->store(service_, kAccount, Bytes(token.begin(), token.end()));
    if (status != kSecretSuccess) throw KeychainError::status(status);
}

void KeychainDeviceTokenStore::remove() {
    const int status = secrets_->clear(service_, kAccount);
    if (status != kSecretSuccess && status != kSecretItemNotFound) throw KeychainError::status(status);
}

}  // namespace vintrel
