#pragma once

#include "core/platform/SecretStore.h"

namespace vintrel {

// SecretStore on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
// Items are generic secrets with the attributes "service" and "account" in the default collection.
// It talks to the session bus of the environment (DBUS_SESSION_BUS_ADDRESS). It never shows a
// dialog: a call that would need one (unlock, create a keyring, confirm access) ends with
// kSecretKeyringLocked instead. No fallback storage of any kind.
class LibsecretSecretStore final : public SecretStore {
public:
    SecretLookup lookup(const std::string& service, const std::string& account) override;
    int update(const std::string& service, const std::string& account, const Bytes& secret) override;
    int add(const std::string& service, const std::string& account, const Bytes& secret) override;
    int clear(const std::string& service, const std::string& account) override;
};

}  // namespace vintrel
