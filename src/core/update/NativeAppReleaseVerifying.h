#pragma once

#include <filesystem>
#include <string>

#include "core/update/NativeAppReleaseIdentity.h"

namespace vintrel {

// Decides whether a bundle on disk is a genuine release of this application at one version.
class NativeAppReleaseVerifying {
public:
    virtual ~NativeAppReleaseVerifying() = default;
    // Returns when the bundle at appAt is a sealed, stapled release of releaseIdentity at
    // expectedVersion; throws NativeUpdateSecurityError (or a system error) otherwise. Blocking.
    virtual void verify(const std::filesystem::path& appAt, const std::string& expectedVersion,
                        const NativeAppReleaseIdentity& releaseIdentity) const = 0;
};

}  // namespace vintrel
