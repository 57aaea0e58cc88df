#pragma once

#include <functional>
#include <memory>

#include "core/platform/SecretChangeWatch.h"

namespace vintrel {

// Watches the freedesktop Secret Service's own signals on the session bus: an item created,
// deleted or changed, a collection created, deleted, changed, locked or unlocked, and the service
// starting or going away. A quiet keyring costs nothing: one thread waits on a connection of its
// own, and the bus sends it nothing until something changes. A signal only says "look again", so a
// stray or forged one costs one read and nothing else. gnome-keyring sends nothing when only an
// item's secret is replaced (SetSecret), so such a change is not reported.
class SecretServiceChangeWatch final : public SecretChangeWatch {
public:
    // Starts watching without waiting for the bus; nothing when no session bus was given (the same
    // test as LibsecretSecretStore's: never a bus launched for it). onChange runs on the watch's own
    // thread: once when the watch is in place (active() true from then on), for every change, and
    // once when the connection is lost.
    static std::unique_ptr<SecretServiceChangeWatch> start(std::function<void()> onChange);
    ~SecretServiceChangeWatch() override;

    SecretServiceChangeWatch(const SecretServiceChangeWatch&) = delete;
    SecretServiceChangeWatch& operator=(const SecretServiceChangeWatch&) = delete;

    bool active() const override;

private:
    struct Loop;
    explicit SecretServiceChangeWatch(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace vintrel
