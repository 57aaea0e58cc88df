#pragma once

#include <filesystem>

namespace vintrel {

// Unpacks an update archive whose structure was checked first.
class NativeUpdateArchiveExtracting {
public:
    virtual ~NativeUpdateArchiveExtracting() = default;
    // Extracts archive into the empty private folder into and returns the one application bundle
    // in it; throws NativeUpdateSecurityError (or a system error). The caller removes into on failure.
    virtual std::filesystem::path extractVerifiedShape(const std::filesystem::path& archive,
                                                       const std::filesystem::path& into) const = 0;
};

}  // namespace vintrel
