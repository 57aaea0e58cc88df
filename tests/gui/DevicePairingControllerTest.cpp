/*
 * Checks DevicePairingController, which claims a pairing code against a control plane as a
 * background job, saves the issued device token in the keyring and hands the token or the error to
 * the application. PairingFixture gives the controller the fixture's queue and environment and
 * records each outcome it reports. The table-driven test runs a successful claim, a refused claim
 * and a locked keyring, in some cases destroying the controller before the background job runs. In
 * every case the application's token and error line must change the same way, while outcomes reach
 * the fixture only from a live controller.
 */
#include "app/DevicePairingController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostSettingsFixture.h"
#include "core/connectivity/KeychainError.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "core/platform/SecretStore.h"

namespace vintrel {
namespace {

using PairingOutcome = DevicePairingController::Outcome;

// The flow with fakes and no widget: claims and keyring writes happen when the test runs the
// background jobs.
struct PairingFixture : test::HostSettingsFixture {
    std::vector<PairingOutcome> finished;
    std::unique_ptr<DevicePairingController> controller = std::make_unique<DevicePairingController>(
        queue, HostSettingsEnvironment::withDefaults(environment()),
        [this](const PairingOutcome& outcome) { finished.push_back(outcome); });
};

TEST(DevicePairingController, AClaimEndsInTheApplicationWhetherOrNotTheControllerLives) {
    struct Case {
        const char* name;
        bool claimFails;
        std::optional<int> keyringFailure;
        bool controllerGone;  // the form closed before the answer
        std::optional<std::string> token;  // the application's token afterwards; nothing: unchanged
        std::optional<std::string> error;  // the application's error line afterwards
    };
    // The expected error for a locked keyring is the keychain error's own description of that
    // status, not a fixed string.
    const std::string locked = KeychainError::status(kSecretKeyringLocked).localizedDescription();
    const Case cases[] = {
        {"claimed", false, std::nullopt, false, "vt_device_issued", std::nullopt},
        {"claimed after the form closed", false, std::nullopt, true, "vt_device_issued", std::nullopt},
        {"refused", true, std::nullopt, false, std::nullopt, "This pairing code has expired."},
        {"refused after the form closed", true, std::nullopt, true, std::nullopt, "This pairing code has expired."},
        {"keyring locked", false, kSecretKeyringLocked, false, std::nullopt, locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairingFixture f;
        // A stale error is set first so the test can see start clear it.
        f.errorMessage = "an earlier failure";
        f.claimAnswer = [&c]() -> PairingClaim {
            if (c.claimFails) throw test::FixedError("This pairing code has expired.");
            return PairingClaim{"vt_device_issued", "studio", "eu-west", false};
        };
        // The keyring failure is set before start and never cleared, so it covers the write made
        // in the background job.
        if (c.keyringFailure) f.secrets->setFailureStatus(*c.keyringFailure);

        // Nothing is claimed yet. The padded code is sent as given, without trimming, as the claim
        // check after the background run shows.
        ASSERT_TRUE(f.controller->start("https://control.vintrel.test", " vt_pair_code "));
        EXPECT_TRUE(f.controller->inProgress());
        EXPECT_FALSE(f.errorMessage.has_value());  // cleared as the claim starts
        EXPECT_FALSE(f.controller->start("https://control.vintrel.test", "another"));  // one at a time
        if (c.controllerGone) f.controller.reset();
        f.runBackground();

        ASSERT_EQ(f.claims.size(), 1u);
        EXPECT_EQ(f.claims[0].code, " vt_pair_code ");
        EXPECT_EQ(f.claims[0].agentVersion, ProviderEnrollmentClient::kAgentVersion);
        // When no new token is expected, the application keeps the fixture's original token.
        EXPECT_EQ(f.deviceToken, c.token.value_or(test::HostSettingsFixture::kToken));
        EXPECT_EQ(f.errorMessage, c.error);
        // The injected keyring failure stays set, so the stored item is read back only in cases
        // that have none.
        if (!c.keyringFailure) {
            EXPECT_EQ(f.storedToken(), c.token);
        }
        if (c.controllerGone) {
            EXPECT_TRUE(f.finished.empty());
            continue;
        }
        EXPECT_FALSE(f.controller->inProgress());
        ASSERT_EQ(f.finished.size(), 1u);
        EXPECT_EQ(f.finished[0].claim.has_value(), c.token.has_value());
        EXPECT_EQ(f.finished[0].failure, c.error.value_or(""));
        // The controller is no longer in progress after its outcome, so a fresh start is accepted.
        EXPECT_TRUE(f.controller->start("https://control.vintrel.test", "again"));  // free for the next claim
    }
}

}  // namespace
}  // namespace vintrel
