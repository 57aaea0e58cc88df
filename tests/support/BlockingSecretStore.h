#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/SecretStore.h"
#include "support/InMemorySecretStore.h"

namespace vintrel::test {

// A keyring that stops answering on request, as a stopped keyring daemon does: while blocked,
// every call waits until release() (or a long safety limit), then answers with the given status,
// or from the items in memory when none is given. Safe from any thread.
class BlockingSecretStore final : public SecretStore {
public:
    SecretLookup lookup(const std::string& service, const std::string& account) override;
    int update(const std::string& service, const std::string& account, const Bytes& secret) override;
    int add(const std::string& service, const std::string& account, const Bytes& secret) override;
    int clear(const std::string& service, const std::string& account) override;

    // From now on every call waits.
    void block();
    // Lets the waiting calls and every later one through; with a status, the calls that waited
    // answer it instead of touching the items.
    void release(std::optional<int> status = std::nullopt);
    // Waits (up to limit) until a call is waiting; returns whether one is.
    bool waitForCaller(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // How many calls are waiting now.
    int waiting() const;

    // The items in memory.
    InMemorySecretStore& items() { return items_; }

private:
    // Waits while blocked; the status to answer instead of the items, if any.
    std::optional<int> pass();

    InMemorySecretStore items_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    int waiting_ = 0;
    std::optional<int> releaseStatus_;
};

}  // namespace vintrel::test
