/*
 * Runs the capacity probe as one background job at a time and saves its result from the main
 * thread. The worker gets a copy of the environment and never touches the controller. It turns any
 * exception into failure text. The main-thread step saves the result first, then checks whether
 * the controller still lives before it clears running_ and reports.
 */
#include "app/CapacityProbeController.h"

#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"

namespace vintrel {

CapacityProbeController::CapacityProbeController(MainQueue& mainQueue, HostSettingsEnvironment environment,
                                                 Finished finished)
    : mainQueue_(mainQueue), environment_(std::move(environment)), finished_(std::move(finished)) {}

bool CapacityProbeController::start() {
    // running_ is cleared only in the main-thread step, so a second start before that step returns
    // false.
    if (running_) return false;
    running_ = true;
    auto environment = environment_;
    const auto work = [environment] {
        Outcome outcome;
        try {
            outcome.result = environment.runProbe();
        } catch (const std::exception& error) {
            outcome.failure = errorText(error);
        }
        return outcome;
    };
    // The result is stored whether or not this controller is still there.
    BackgroundJobs::runThenPost(environment_.runInBackground, mainQueue_, work,
                                [environment, alive = lifetime_.watch(), this](Outcome outcome) {
                                    if (outcome.result) {
                                        try {
                                            HostComputeCapacityProbeStore().save(*outcome.result,
                                                                                 *environment.userDefaults);
                                        } catch (const std::exception& error) {
                                            // A result that could not be saved is reported as a
                                            // failure, not as a stored result.
                                            outcome.result.reset();
                                            outcome.failure = errorText(error);
                                        }
                                    }
                                    // Once the controller is gone, running_ and finished_ are not
                                    // touched, but the save above has already happened.
                                    if (alive.expired()) return;
                                    running_ = false;
                                    if (finished_) finished_(outcome);
                                });
    return true;
}

}  // namespace vintrel
