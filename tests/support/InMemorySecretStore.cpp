/*
 * Serves SecretStore calls from a map keyed by service and account, each call under one mutex so
 * tests may call from several threads. The four overridden calls return the failure status first
 * when one is set and leave the map untouched. put, item and count ignore that status, so a test
 * can still arrange and inspect items while failures are switched on.
 */
#include "support/InMemorySecretStore.h"

namespace vintrel::test {

SecretLookup InMemorySecretStore::lookup(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failureStatus_) return {*failureStatus_, {}};
    const auto found = items_.find({service, account});
    // A missing pair reports kSecretItemNotFound with empty bytes rather than the failure status.
    if (found == items_.end()) return {kSecretItemNotFound, {}};
    return {kSecretSuccess, found->second};
}

int InMemorySecretStore::update(const std::string& service, const std::string& account, const Bytes& secret) {
    std::lock_guard lock(mutex_);
    if (failureStatus_) return *failureStatus_;
    const auto found = items_.find({service, account});
    // update never creates an item; only add or put do.
    if (found == items_.end()) return kSecretItemNotFound;
    found->second = secret;
    return kSecretSuccess;
}

int InMemorySecretStore::add(const std::string& service, const std::string& account, const Bytes& secret) {
    std::lock_guard lock(mutex_);
    if (failureStatus_) return *failureStatus_;
    // emplace leaves an existing pair untouched, so a second add for the same service and account
    // reports kSecretDuplicateItem.
    return items_.emplace(std::make_pair(service, account), secret).second ? kSecretSuccess : kSecretDuplicateItem;
}

int InMemorySecretStore::clear(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failureStatus_) return *failureStatus_;
    return items_.erase({service, account}) > 0 ? kSecretSuccess : kSecretItemNotFound;
}

void InMemorySecretStore::put(const std::string& service, const std::string& account, const Bytes& secret) {
    std::lock_guard lock(mutex_);
    // Unlike add, this overwrites an existing item and never fails.
    items_[{service, account}] = secret;
}

std::optional<Bytes> InMemorySecretStore::item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::size_t InMemorySecretStore::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void InMemorySecretStore::setFailureStatus(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    failureStatus_ = status;
}

}  // namespace vintrel::test
