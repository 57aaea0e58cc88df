#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "app/HostSettingsEnvironment.h"
#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

// The capacity-probe flow of the settings, without widgets: runs one probe off the main thread
// (it blocks its thread for over a second) and stores the result in the user defaults on the main
// thread, even when the form that asked has closed. Lives on the main thread.
class CapacityProbeController {
public:
    // How a probe ended: the stored result, or the text of what failed (measuring or storing).
    struct Outcome {
        std::optional<HostComputeCapacityProbeResult> result;
        std::string failure;
    };
    using Finished = std::function<void(const Outcome&)>;

    // environment: filled (runProbe, userDefaults and runInBackground are used). finished runs on
    // the main thread after the result is stored, and only while this controller lives.
    CapacityProbeController(MainQueue& mainQueue, HostSettingsEnvironment environment, Finished finished);

    // Starts a probe; does nothing while one runs. Returns whether it started one.
    bool start();

    bool running() const { return running_; }

private:
    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    Finished finished_;
    bool running_ = false;
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
