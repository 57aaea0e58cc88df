#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/platform/SecretStore.h"

namespace vintrel::test {

// SecretStore kept in memory. Set failureStatus to make every call return that status untouched,
// as a locked or missing keyring would.
class InMemorySecretStore final : public SecretStore {
public:
    SecretLookup lookup(const std::string& service, const std::string& account) override;
    int update(const std::string& service, const std::string& account, const Bytes& secret) override;
    int add(const std::string& service, const std::string& account, const Bytes& secret) override;
    int clear(const std::string& service, const std::string& account) override;

    // Puts bytes in place directly (for items another program wrote).
    void put(const std::string& service, const std::string& account, const Bytes& secret);
    // The stored bytes, or nothing.
    std::optional<Bytes> item(const std::string& service, const std::string& account) const;
    // How many items are stored.
    std::size_t count() const;

    void setFailureStatus(std::optional<int> status);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes> items_;
    std::optional<int> failureStatus_;
};

}  // namespace vintrel::test
