#pragma once

#include <memory>
#include <string>

#include "core/connectivity/DeviceTokenStoring.h"
#include "core/connectivity/KeychainError.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/SecretStore.h"

namespace vintrel {

// The device token as one keyring item (service, account "provider-device-token") holding the
// token's UTF-8 bytes and nothing else. Holds no state besides its names.
class KeychainDeviceTokenStore final : public DeviceTokenStoring {
public:
    // The service name every part of the host uses: the bundle identifier.
    static constexpr const char* kDefaultService = BundleLayout::bundleIdentifier;
    static constexpr const char* kAccount = "provider-device-token";

    // A store for the given service on the given keyring (nullptr: the user's keyring).
    explicit KeychainDeviceTokenStore(std::string service = kDefaultService,
                                      std::shared_ptr<SecretStore> secrets = nullptr);

    // An item that is not UTF-8 throws KeychainError::notText (an item exists, unlike "nothing");
    // keyring failures throw KeychainError::status.
    std::optional<std::string> load() override;
    void save(const std::string& token) override;
    void remove() override;

    const std::string& service() const noexcept { return service_; }

private:
    std::string service_;
    std::shared_ptr<SecretStore> secrets_;
};

}  // namespace vintrel
