#pragma once

#include <string>

namespace vintrel {

// The signing identity every installed or candidate bundle must carry.
struct NativeAppReleaseIdentity {
    std::string bundleIdentifier;
    std::string teamIdentifier;
    std::string designatedRequirement;

    friend bool operator==(const NativeAppReleaseIdentity&, const NativeAppReleaseIdentity&) = default;

    // This identity when its three fields are well formed; throws NativeUpdateSecurityError
    // invalidReleaseIdentity otherwise.
    NativeAppReleaseIdentity validated() const;
};

}  // namespace vintrel
