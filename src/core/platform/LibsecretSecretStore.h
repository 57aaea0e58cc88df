#pragma once

#include <chrono>

#include "core/platform/SecretStore.h"

namespace vintrel {

// SecretStore on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
// Items are generic secrets with the attributes "service" and "account" in the default collection.
// It talks to the session bus of the environment (DBUS_SESSION_BUS_ADDRESS). It never shows a
// dialog: a call that would need one (unlock, create a keyring, confirm access) ends with
// kSecretKeyringLocked instead. No fallback storage of any kind. A session bus GLib would have to
// launch itself (no address given, no per-user bus) counts as none: kSecretNoSessionBus.
class LibsecretSecretStore final : public SecretStore {
public:
    // How long one store call may wait for the keyring before it gives up with kSecretNotResponding.
    static constexpr std::chrono::milliseconds kDefaultDeadline{5000};

    explicit LibsecretSecretStore(std::chrono::milliseconds deadline = kDefaultDeadline);

    SecretLookup lookup(const std::string& service, const std::string& account) override;
    int update(const std::string& service, const std::string& account, const Bytes& secret) override;
    int add(const std::string& service, const std::string& account, const Bytes& secret) override;
    int clear(const std::string& service, const std::string& account) override;

private:
    std::chrono::milliseconds deadline_;
};

// Whether the session bus was given to this process rather than one GLib would launch for it: an
// auto-launched bus carries a fresh, empty keyring, whose "not found" would read as "not paired".
bool sessionBusIsGiven();

}  // namespace vintrel
