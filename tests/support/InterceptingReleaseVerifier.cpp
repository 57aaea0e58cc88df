/*
 * Records each verification request, runs the test's hook, then passes the call to the wrapped
 * verifier; a hook that throws stops the call before the real verification.
 */
#include "support/InterceptingReleaseVerifier.h"

namespace vintrel::test {

InterceptingReleaseVerifier::InterceptingReleaseVerifier(std::shared_ptr<const NativeAppReleaseVerifying> inner)
    : inner_(std::move(inner)) {}

void InterceptingReleaseVerifier::verify(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                         const NativeAppReleaseIdentity& releaseIdentity) const {
    Hook hook;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(appAt.filename().string() + "@" + expectedVersion);
        // The hook is copied and called outside the lock, so a hook may call setHook or calls
        // without deadlocking.
        hook = hook_;
    }
    if (hook) hook(appAt, expectedVersion);
    inner_->verify(appAt, expectedVersion, releaseIdentity);
}

void InterceptingReleaseVerifier::setHook(Hook hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::string> InterceptingReleaseVerifier::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace vintrel::test
