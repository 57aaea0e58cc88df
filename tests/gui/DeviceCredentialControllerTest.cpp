#include "app/DeviceCredentialController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostSettingsFixture.h"
#include "core/connectivity/KeychainError.h"
#include "core/platform/SecretStore.h"

namespace vintrel {
namespace {

using Failure = DeviceCredentialController::Failure;

// The keyring steps with fakes and no widget: the keyring is written when the test runs the
// background jobs.
struct CredentialFixture : test::HostSettingsFixture {
    std::unique_ptr<DeviceCredentialController> controller =
        std::make_unique<DeviceCredentialController>(queue, HostSettingsEnvironment::withDefaults(environment()));
    std::vector<std::string> steps;  // "applied ..." and "finished ...", in the order they ran

    DeviceCredentialController::Done record(const char* what) {
        return [this, what](const Failure& failure) { steps.push_back(std::string(what) + " " + failure.value_or("ok")); };
    }
};

// Nothing of forgetting touches the keyring before the background job runs; what the application
// must learn (a removed token, the keyring's failure and what it says of the keyring) arrives even
// when the form that asked has closed, and the form hears back only while it lives.
TEST(DeviceCredentialController, ForgettingRunsInTheBackgroundAndReachesTheApplicationWhateverBecameOfTheForm) {
    struct Case {
        const char* name;
        std::optional<int> keyringFailure;
        bool controllerGone;  // the form closed before the keyring answered
        std::optional<std::string> stored;  // the keyring's item afterwards
        std::string token;                  // the application's token afterwards
        std::optional<std::string> error;   // the application's error line afterwards
        std::vector<KeyringState> told;     // what keyringFailed heard
        std::vector<std::string> steps;
    };
    const std::string token = test::HostSettingsFixture::kToken;
    const std::string silent = KeychainError::status(kSecretNotResponding).localizedDescription();
    const std::string locked = KeychainError::status(kSecretKeyringLocked).localizedDescription();
    const std::vector<Case> cases = {
        {"forget", std::nullopt, false, std::nullopt, "", "left", {}, {"finished ok"}},
        {"forget after the form closed", std::nullopt, true, std::nullopt, "", "left", {}, {}},
        {"forget with a silent keyring",
         kSecretNotResponding,
         false,
         token,
         token,
         silent,
         {KeyringState::notAnswering},
         {"finished " + silent}},
        {"forget with a silent keyring after the form closed",
         kSecretNotResponding,
         true,
         token,
         token,
         silent,
         {KeyringState::notAnswering},
         {}},
        {"forget with a locked keyring",
         kSecretKeyringLocked,
         false,
         token,
         token,
         locked,
         {KeyringState::locked},
         {"finished " + locked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialFixture f;
        std::vector<KeyringState> told;
        auto environment = HostSettingsEnvironment::withDefaults(f.environment());
        environment.keyringFailed = [&told](KeyringState state) { told.push_back(state); };
        f.controller = std::make_unique<DeviceCredentialController>(f.queue, environment);
        f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                       Bytes(token.begin(), token.end()));
        if (c.keyringFailure) f.secrets->setFailureStatus(*c.keyringFailure);
        f.errorMessage = "left";

        ASSERT_TRUE(f.controller->forget(f.record("finished")));
        EXPECT_TRUE(f.controller->inProgress());
        // One step at a time, and nothing written yet: the keyring is asked off the main thread.
        EXPECT_FALSE(f.controller->forget(f.record("finished")));
        EXPECT_EQ(f.backgroundJobs.size(), 1u);
        f.secrets->setFailureStatus(std::nullopt);
        EXPECT_EQ(f.storedToken(), token);
        if (c.keyringFailure) f.secrets->setFailureStatus(*c.keyringFailure);

        if (c.controllerGone) f.controller.reset();
        f.runBackground();
        f.secrets->setFailureStatus(std::nullopt);
        EXPECT_EQ(f.storedToken(), c.stored);
        EXPECT_EQ(f.deviceToken, c.token);
        EXPECT_EQ(f.errorMessage, c.error);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(f.steps, c.steps);
        if (f.controller) {
            EXPECT_FALSE(f.controller->inProgress());
        }
    }
}

}  // namespace
}  // namespace vintrel
