#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// Marks a paired computer's credential; compared case-sensitively at the start of the token.
inline constexpr std::string_view kDeviceTokenPrefix = "vt_device_";

// Whether text is a device token (begins with the prefix; nothing else is checked).
inline bool isDeviceToken(std::string_view text) {
    return text.substr(0, kDeviceTokenPrefix.size()) == kDeviceTokenPrefix;
}

// Where the device token is kept. Every call goes to the backing store (no cache).
class DeviceTokenStoring {
public:
    virtual ~DeviceTokenStoring() = default;

    // The stored token, or nothing when none is stored. Throws KeychainError.
    virtual std::optional<std::string> load() = 0;

    // Stores the token, replacing any earlier one. Throws KeychainError (invalidToken for a
    // non-device token, leaving the stored item as it was).
    virtual void save(const std::string& token) = 0;

    // Deletes the stored token; deleting what is not there is no error. Throws KeychainError.
    virtual void remove() = 0;
};

}  // namespace vintrel
