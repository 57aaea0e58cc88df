#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "app/HostSettingsEnvironment.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

// The pairing flow of the settings, without widgets: exchanges a one-time code for a device
// token off the main thread, saves the token to the keyring right there (the code is spent), and
// hands it to the application on the main thread even when the form that asked has closed. Lives
// on the main thread.
class DevicePairingController {
public:
    // How a claim ended: the claim, or the text of its failure.
    struct Outcome {
        std::optional<PairingClaim> claim;
        std::string failure;
    };
    using Finished = std::function<void(const Outcome&)>;

    // environment: filled (claimPairing, the keyring, the bindings and runInBackground are used).
    // finished runs on the main thread after the application has the outcome, and only while this
    // controller lives.
    DevicePairingController(MainQueue& mainQueue, HostSettingsEnvironment environment, Finished finished);

    // Starts a claim of code (sent as typed) at controlPlaneURL and clears the error line; does
    // nothing while one runs. Returns whether it started one.
    bool start(const std::string& controlPlaneURL, const std::string& code);

    bool inProgress() const { return inProgress_; }

private:
    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    Finished finished_;
    bool inProgress_ = false;
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
