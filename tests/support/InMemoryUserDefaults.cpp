/*
 * Keeps defaults in a mutex-guarded map of byte values, with text access layered on data and
 * setData. When failWrites is set, both writes throw a SystemError carrying ENOSPC before touching
 * the map, while reads keep working.
 */
#include "support/InMemoryUserDefaults.h"

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel::test {

std::optional<Bytes> InMemoryUserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void InMemoryUserDefaults::setData(const std::string& key, const Bytes& value) {
    std::lock_guard lock(mutex_);
    if (failWrites) throw SystemError("errno", ENOSPC, "No space left on device");
    values_[key] = value;
}

void InMemoryUserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (failWrites) throw SystemError("errno", ENOSPC, "No space left on device");
    values_.erase(key);
}

void InMemoryUserDefaults::setString(const std::string& key, const std::string& text) {
    // Goes through setData, so failWrites applies to text writes too.
    setData(key, Bytes(text.begin(), text.end()));
}

std::optional<std::string> InMemoryUserDefaults::string(const std::string& key) const {
    const auto bytes = data(key);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace vintrel::test
