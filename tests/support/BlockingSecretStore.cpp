/*
 * Puts one gate in front of an InMemorySecretStore: each operation first calls pass, which returns
 * at once when not blocked. Otherwise the call counts itself as waiting and sleeps on the
 * condition variable until release clears the flag. A status handed to release replaces the item
 * access only for calls that were waiting, since unblocked calls skip the gate.
 */
#include "support/BlockingSecretStore.h"

namespace vintrel::test {

std::optional<int> BlockingSecretStore::pass() {
    std::unique_lock lock(mutex_);
    if (!blocked_) return std::nullopt;
    ++waiting_;
    // Wakes waitForCaller, which waits for waiting_ to rise above zero.
    changed_.notify_all();
    // The limit only keeps a broken test from hanging; a passing one releases the call.
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !blocked_; });
    --waiting_;
    // After the safety limit, blocked_ is still set and releaseStatus_ is still the value block()
    // reset, so the call goes on to the items.
    return releaseStatus_;
}

SecretLookup BlockingSecretStore::lookup(const std::string& service, const std::string& account) {
    if (const auto status = pass()) return {*status, {}};
    return items_.lookup(service, account);
}

int BlockingSecretStore::update(const std::string& service, const std::string& account, const Bytes& secret) {
    if (const auto status = pass()) return *status;
    return items_.update(service, account, secret);
}

int BlockingSecretStore::add(const std::string& service, const std::string& account, const Bytes& secret) {
    if (const auto status = pass()) return *status;
    return items_.add(service, account, secret);
}

int BlockingSecretStore::clear(const std::string& service, const std::string& account) {
    if (const auto status = pass()) return *status;
    return items_.clear(service, account);
}

void BlockingSecretStore::block() {
    std::lock_guard lock(mutex_);
    blocked_ = true;
    // Drops the status of an earlier release so a new block does not answer with it.
    releaseStatus_.reset();
}

void BlockingSecretStore::release(std::optional<int> status) {
    {
        std::lock_guard lock(mutex_);
        blocked_ = false;
        releaseStatus_ = status;
    }
    // Notified after unlocking, so woken waiters can take the mutex at once.
    changed_.notify_all();
}

bool BlockingSecretStore::waitForCaller(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
}

int BlockingSecretStore::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace vintrel::test
