#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "app/HostSettingsEnvironment.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

// The keyring step of the settings' "Forget local credential", without widgets: it writes the
// keyring off the main thread (a stopped keyring takes seconds to give up), so the window stays
// responsive while it waits. One step at a time. Lives on the main thread. (Save writes no token:
// the settings hold no token field, and the keyring already holds what pairing stored, or a token
// another program stored since, which Save must not overwrite.)
class DeviceCredentialController {
public:
    // What a step ended with: nothing, or the text of its failure.
    using Failure = std::optional<std::string>;
    using Done = std::function<void(const Failure&)>;

    // environment: filled (the keyring, the device token and error bindings, keyringFailed and
    // runInBackground are used); mainQueue must outlive every step started here.
    DeviceCredentialController(MainQueue& mainQueue, HostSettingsEnvironment environment);

    // Removes the token from the keyring. On the main thread, whatever became of this controller,
    // the application's token becomes empty on success; on failure its error line shows it and a
    // keyring failure reaches keyringFailed; then finished(failure) runs only while this
    // controller lives. Does nothing while a step runs and returns false.
    bool forget(Done finished);

    // A step is waiting for the keyring.
    bool inProgress() const { return inProgress_; }

private:
    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    bool inProgress_ = false;
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
