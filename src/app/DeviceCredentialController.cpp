/*
 * Forgets the device credential. forget() removes the token from the keyring in a background job,
 * then applies the outcome on the main queue: it clears the device token on success, or sets the
 * error line and reports the keyring's state on failure. The callback carries its own copy of the
 * environment, so those bindings are updated even after the controller is gone; only resetting
 * inProgress_ and calling finished need it alive.
 */
#include "app/DeviceCredentialController.h"

#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "core/connectivity/DeviceTokenRead.h"

namespace vintrel {

DeviceCredentialController::DeviceCredentialController(MainQueue& mainQueue, HostSettingsEnvironment environment)
    : mainQueue_(mainQueue), environment_(std::move(environment)) {}

bool DeviceCredentialController::forget(Done finished) {
    // A call made while a removal runs starts nothing, so each controller has at most one job
    // outstanding.
    if (inProgress_) return false;
    inProgress_ = true;
    struct Outcome {
        Failure failure;
        std::optional<KeyringState> keyring;  // what a keyring failure says of the keyring
    };
    // The job holds the store alone, so an abandoned one keeps nothing of the application alive.
    const auto work = [store = environment_.tokenStore()]() mutable {
        Outcome outcome;
        try {
            store.remove();
        } catch (const std::exception& error) {
            outcome.failure = errorText(error);
            // When keyringFailureOf gives nothing for this error, keyringFailed is skipped below
            // and only the error line shows the failure.
            outcome.keyring = DeviceTokenRead::keyringFailureOf(error);
        }
        return outcome;
    };
    // What the keyring did reaches the application even when the form has closed.
    BackgroundJobs::runThenPost(environment_.runInBackground, mainQueue_, work,
                                [alive = lifetime_.watch(), this, environment = environment_,
                                 finished = std::move(finished)](const Outcome& outcome) {
                                    if (outcome.failure) {
                                        environment.errorMessage.set(outcome.failure);
                                        if (outcome.keyring && environment.keyringFailed) {
                                            environment.keyringFailed(*outcome.keyring);
                                        }
                                    } else {
                                        environment.deviceToken.set("");
                                    }
                                    // Checked only after the bindings are updated, so the
                                    // application sees the outcome even when the controller was
                                    // destroyed meanwhile; past this point this is used.
                                    if (alive.expired()) return;
                                    inProgress_ = false;
                                    if (finished) finished(outcome.failure);
                                });
    return true;
}

}  // namespace vintrel
