#pragma once

#include <map>
#include <mutex>

#include "core/platform/UserDefaults.h"

namespace vintrel::test {

// UserDefaults kept in memory. failWrites makes setData/removeObject throw like a full disk.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<Bytes> data(const std::string& key) const override;
    void setData(const std::string& key, const Bytes& value) override;
    void removeObject(const std::string& key) override;

    // Stores text as the data value (convenience for JSON fixtures).
    void setString(const std::string& key, const std::string& text);
    // The stored data value as text, or nothing.
    std::optional<std::string> string(const std::string& key) const;

    bool failWrites = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Bytes> values_;
};

}  // namespace vintrel::test
