#include "app/DeviceCredentialController.h"

#include <exception>
#include <utility>

#include "app/ErrorText.h"

namespace vintrel {

DeviceCredentialController::DeviceCredentialController(MainQueue& mainQueue, HostSettingsEnvironment environment)
    : mainQueue_(mainQueue), environment_(std::move(environment)) {}

bool DeviceCredentialController::save(const std::string& token, Done applied, Done finished) {
    return run([token](KeychainDeviceTokenStore& store) { store.save(token); }, std::move(applied),
               std::move(finished));
}

bool DeviceCredentialController::forget(Done finished) {
    // What the keyring did reaches the application even when the form has closed.
    auto applied = [environment = environment_](const Failure& failure) {
        if (failure) {
            environment.errorMessage.set(failure);
        } else {
            environment.deviceToken.set("");
        }
    };
    return run([](KeychainDeviceTokenStore& store) { store.remove(); }, std::move(applied), std::move(finished));
}

bool DeviceCredentialController::run(std::function<void(KeychainDeviceTokenStore&)> write, Done applied,
                                     Done finished) {
    if (inProgress_) return false;
    inProgress_ = true;
    // The job holds the store alone, so an abandoned one keeps nothing of the application alive.
    const auto work = [store = environment_.tokenStore(), write = std::move(write)]() mutable -> Failure {
        try {
            write(store);
        } catch (const std::exception& error) {
            return errorText(error);
        }
        return std::nullopt;
    };
    BackgroundJobs::runThenPost(environment_.runInBackground, mainQueue_, work,
                                [alive = lifetime_.watch(), this, applied = std::move(applied),
                                 finished = std::move(finished)](const Failure& failure) {
                                    if (applied) applied(failure);
                                    if (alive.expired()) return;
                                    inProgress_ = false;
                                    if (finished) finished(failure);
                                });
    return true;
}

}  // namespace vintrel
