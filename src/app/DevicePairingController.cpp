/*
 * Pairs the device. start() exchanges a one-time code through claimPairing and saves the returned
 * token to the keyring in a background job, then on the main queue either hands the token to the
 * application or shows the failure. The callback carries a copy of the environment, so the outcome
 * lands even after the controller is destroyed; inProgress_ and finished_ are touched only while
 * it lives.
 */
#include "app/DevicePairingController.h"

#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "core/connectivity/ProviderEnrollmentClient.h"

namespace vintrel {

DevicePairingController::DevicePairingController(MainQueue& mainQueue, HostSettingsEnvironment environment,
                                                 Finished finished)
    : mainQueue_(mainQueue), environment_(std::move(environment)), finished_(std::move(finished)) {}

bool DevicePairingController::start(const std::string& controlPlaneURL, const std::string& code) {
    if (inProgress_) return false;
    inProgress_ = true;
    // Clears an earlier failure so the error line reflects only this attempt.
    environment_.errorMessage.set(std::nullopt);

    // Trimming and checking the code is the enrollment client's work.
    auto environment = environment_;
    const auto work = [environment, controlPlaneURL, code] {
        Outcome outcome;
        try {
            outcome.claim = environment.claimPairing(controlPlaneURL, code, ProviderEnrollmentClient::kAgentVersion);
            environment.tokenStore().save(outcome.claim->deviceToken);
        } catch (const std::exception& error) {
            // A claim whose token could not be saved is dropped. For example, if the claim
            // succeeds but save throws, the outcome is a failure and the application never
            // receives that token.
            outcome.claim.reset();
            outcome.failure = errorText(error);
        }
        return outcome;
    };
    // The application takes the outcome whether or not this controller is still there.
    BackgroundJobs::runThenPost(
        environment_.runInBackground, mainQueue_, work,
        [environment, alive = lifetime_.watch(), this](const Outcome& outcome) {
            if (outcome.claim) {
                environment.deviceToken.set(outcome.claim->deviceToken);
            } else {
                environment.errorMessage.set(outcome.failure);
            }
            if (alive.expired()) return;
            inProgress_ = false;
            if (finished_) finished_(outcome);
        });
    return true;
}

}  // namespace vintrel
