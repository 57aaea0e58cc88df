#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

using Bytes = std::vector<std::uint8_t>;

// The operator's settings store: data values (raw bytes) under string keys.
// Implementations are safe to use from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The data value stored under key, or nothing when the key is missing or holds another kind.
    virtual std::optional<Bytes> data(const std::string& key) const = 0;

    // Stores value under key, replacing any earlier value. Throws SystemError when it cannot be kept.
    virtual void setData(const std::string& key, const Bytes& value) = 0;

    // Removes key; removing a missing key does nothing. Throws SystemError when it cannot be kept.
    virtual void removeObject(const std::string& key) = 0;
};

}  // namespace vintrel
