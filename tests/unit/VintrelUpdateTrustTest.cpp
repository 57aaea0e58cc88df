/*
 * Tests how VintrelUpdateTrust turns four text settings into optional trust values, an empty
 * setting counting as absent, and that the native app release identity needs both the team and the
 * requirement. It also checks that buildTime returns one shared instance matching the build
 * constants, and that a SignedUpdateChecker given no release key throws before any HTTP request is
 * made. The last test runs parseOperatingSystemVersion over sample strings and checks the running
 * system's version.
 */
#include "core/update/VintrelUpdateTrust.h"

#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "core/platform/SystemVersion.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "support/ScriptedHttpClient.h"

namespace vintrel {
namespace {

// Applies the same empty-means-absent rule, so expected values can be computed from the raw build
// constants.
std::optional<std::string> setting(const char* value) {
    return value[0] == '\0' ? std::nullopt : std::optional<std::string>(value);
}

TEST(VintrelUpdateTrustTest, EmptySettingsAreAbsent) {
    // The arguments are the release key, the rollback key, the team and the requirement, in that
    // order, as the assertions show.
    const auto trust = VintrelUpdateTrust::fromSettings("", "rollback", "", "requirement");
    EXPECT_EQ(trust.releaseEd25519PublicKeyBase64, std::nullopt);
    EXPECT_EQ(trust.emergencyRollbackEd25519PublicKeyBase64, "rollback");
    EXPECT_EQ(trust.releaseTeamIdentifier, std::nullopt);
    EXPECT_EQ(trust.releaseDesignatedRequirement, "requirement");
}

TEST(VintrelUpdateTrustTest, TheReleaseIdentityNeedsBothTheTeamAndTheRequirement) {
    EXPECT_EQ(VintrelUpdateTrust::fromSettings("", "", "", "requirement").nativeAppReleaseIdentity, std::nullopt);
    EXPECT_EQ(VintrelUpdateTrust::fromSettings("", "", "TEAM123456", "").nativeAppReleaseIdentity, std::nullopt);
    // With both set, the identity pairs them with the bundle identifier com.vintrel.host.
    EXPECT_EQ(VintrelUpdateTrust::fromSettings("", "", "TEAM123456", "requirement").nativeAppReleaseIdentity,
              (NativeAppReleaseIdentity{"com.vintrel.host", "TEAM123456", "requirement"}));
}

TEST(VintrelUpdateTrustTest, BuildTimeValuesComeFromTheBuildSettings) {
    const auto& trust = VintrelUpdateTrust::buildTime();
    EXPECT_EQ(trust.releaseEd25519PublicKeyBase64, setting(build::kUpdateReleaseSigningPublicKey));
    EXPECT_EQ(trust.emergencyRollbackEd25519PublicKeyBase64, setting(build::kUpdateEmergencyRollbackPublicKey));
    EXPECT_EQ(trust.releaseTeamIdentifier, setting(build::kUpdateReleaseTeamIdentifier));
    EXPECT_EQ(trust.releaseDesignatedRequirement, setting(build::kUpdateReleaseDesignatedRequirement));
    // The same address on a second call shows buildTime hands out one object rather than building
    // a new one.
    EXPECT_EQ(&trust, &VintrelUpdateTrust::buildTime());
}

TEST(VintrelUpdateTrustTest, ABuildWithoutAReleaseKeyRefusesChecksBeforeFetching) {
    // Only builds without a release key can exercise the refusal; others skip the test.
    if (VintrelUpdateTrust::buildTime().releaseEd25519PublicKeyBase64) GTEST_SKIP() << "this build has a release key";
    // The fetcher and the downloader share one scripted client, so its request log covers every
    // network attempt either could make.
    auto client = std::make_shared<test::ScriptedHttpClient>();
    const SignedUpdateChecker checker(std::make_shared<UpdateFeedFetcher>(client),
                                      std::make_shared<UpdateArtifactDownloader>(client),
                                      VintrelUpdateTrust::buildTime().releaseEd25519PublicKeyBase64);
    EXPECT_FALSE(checker.hasConfiguredTrustAnchor());
    EXPECT_THROW(checker.checkForUpdates(UpdateChannelConfig{}), UpdateCheckError);
    EXPECT_THROW(checker.prepareUpdate(UpdateChannelConfig{}), UpdateCheckError);
    // An empty log proves both calls refused before fetching or downloading anything.
    EXPECT_TRUE(client->requests().empty());
}

TEST(SystemVersionTest, ReadsTheCLibraryVersion) {
    struct Case {
        const char* text;
        OperatingSystemVersion expected;
    };
    // A suffix such as -dev ends the number, a fourth part is dropped, missing parts are zero, and
    // a non-numeric leading part yields all zeros.
    for (const auto& c : std::initializer_list<Case>{
             {"2.36", {2, 36, 0}},
             {"2.35.9000", {2, 35, 9000}},
             {"2.39-dev", {2, 39, 0}},
             {"3", {3, 0, 0}},
             {"1.2.3.4", {1, 2, 3}},
             {"", {0, 0, 0}},
             {"x.1", {0, 0, 0}},
         }) {
        EXPECT_EQ(parseOperatingSystemVersion(c.text), c.expected) << c.text;
    }
    const auto running = runningSystemVersion();
    EXPECT_GE(running.majorVersion, 2);
    // text always prints three parts, even when the patch is zero.
    EXPECT_EQ(OperatingSystemVersion({2, 36, 0}).text(), "2.36.0");
}

}  // namespace
}  // namespace vintrel
