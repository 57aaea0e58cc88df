#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "app/HostSettingsEnvironment.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

// The keyring steps of the settings' Save and "Forget local credential", without widgets: each
// writes the keyring off the main thread (a stopped keyring takes seconds to give up), so the
// window stays responsive while it waits. One step at a time. Lives on the main thread.
class DeviceCredentialController {
public:
    // What a step ended with: nothing, or the text of its failure.
    using Failure = std::optional<std::string>;
    using Done = std::function<void(const Failure&)>;

    // environment: filled (the keyring, the device token and error bindings and runInBackground
    // are used); mainQueue must outlive every step started here.
    DeviceCredentialController(MainQueue& mainQueue, HostSettingsEnvironment environment);

    // Stores token (a device token) in the keyring. On the main thread, applied(failure) runs
    // whatever became of this controller (the rest of a Save the operator asked for), then
    // finished(failure) only while this controller lives. Does nothing while a step runs and
    // returns false.
    bool save(const std::string& token, Done applied, Done finished);

    // Removes the token from the keyring. On the main thread, whatever became of this controller,
    // the application's token becomes empty on success and its error line shows a failure; then
    // finished(failure) runs only while this controller lives. Does nothing while a step runs and
    // returns false.
    bool forget(Done finished);

    // A step is waiting for the keyring.
    bool inProgress() const { return inProgress_; }

private:
    // Runs write off the main thread, then applied and, while this lives, finished.
    bool run(std::function<void(KeychainDeviceTokenStore&)> write, Done applied, Done finished);

    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    bool inProgress_ = false;
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
