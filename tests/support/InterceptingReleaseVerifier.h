#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/update/NativeAppReleaseVerifying.h"

namespace vintrel::test {

// Passes every verification on to a real verifier, first giving a test the chance to fail one on
// cue (by throwing from the hook), and records what was verified.
class InterceptingReleaseVerifier final : public NativeAppReleaseVerifying {
public:
    // Called before each verification with the bundle and the expected version; may throw.
    using Hook = std::function<void(const std::filesystem::path& appAt, const std::string& expectedVersion)>;

    explicit InterceptingReleaseVerifier(std::shared_ptr<const NativeAppReleaseVerifying> inner);

    void verify(const std::filesystem::path& appAt, const std::string& expectedVersion,
                const NativeAppReleaseIdentity& releaseIdentity) const override;

    void setHook(Hook hook);
    // "<bundle file name>@<version>" of every verification asked for, in order.
    std::vector<std::string> calls() const;

private:
    std::shared_ptr<const NativeAppReleaseVerifying> inner_;
    mutable std::mutex mutex_;
    Hook hook_;
    mutable std::vector<std::string> calls_;
};

}  // namespace vintrel::test
