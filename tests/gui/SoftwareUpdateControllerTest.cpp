/*
 * Tests SoftwareUpdateController, the state machine behind the software update controls, against a
 * real signed-feed checker over loopback HTTPS. ControllerFixture sets up the checker, an
 * application-role installer, a helper script and the stored channel configuration, and only then
 * builds the controller, counting each change callback. Background work runs only on a "finish"
 * step, so every intermediate stage can be observed. The table test compares the stage and a
 * spelled summary of the controls after each step. Other tests check change announcements, the
 * single hand-over, and that a result for a destroyed controller is dropped.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "app/SoftwareUpdateController.h"
#include "core/platform/CurlHttpClient.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "support/FakeUpdateFeed.h"
#include "support/SealedBundleFixture.h"
#include "support/TestCertificateAuthority.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using Stage = SoftwareUpdateController::Stage;
using Controls = SoftwareUpdateController::Controls;

// Gives each stage a readable word, so a failed comparison prints a name instead of an enum value;
// "?" is reached only by a value outside the listed stages.
const char* name(Stage stage) {
    switch (stage) {
        case Stage::idle:
            return "idle";
        case Stage::checking:
            return "checking";
        case Stage::available:
            return "available";
        case Stage::downloading:
            return "downloading";
        case Stage::downloaded:
            return "downloaded";
        case Stage::staging:
            return "staging";
        case Stage::pending:
            return "pending";
        case Stage::resuming:
            return "resuming";
        case Stage::handedOver:
            return "handedOver";
    }
    return "?";
}

// The controls as the table spells them: the shown buttons among "download", "install" and
// "resume", and "busy" when an operation runs (check and actions disabled, progress shown).
std::string spell(const Controls& c) {
    std::string text;
    const auto add = [&text](bool on, const char* word) {
        // Words are joined by single spaces, so with nothing on the result is the empty string,
        // which the table expects for an idle controller showing no buttons.
        if (on) text += (text.empty() ? "" : " ") + std::string(word);
    };
    add(c.download, "download");
    add(c.install, "install");
    add(c.resume, "resume");
    // Busy and idle are the only consistent mixes of the three flags. For example, check enabled
    // with actions disabled and no progress is neither, so " (inconsistent)" is appended and the
    // table comparison fails visibly.
    const bool busy = !c.checkEnabled && !c.actionsEnabled && c.progress;
    const bool idle = c.checkEnabled && c.actionsEnabled && !c.progress;
    add(busy, "busy");
    if (!busy && !idle) text += " (inconsistent)";
    return text;
}

// The controller with the real checker against a signed fake feed over loopback HTTPS (serving
// stand-in bytes, which staging refuses), an application-role installer, and a recorded hand-over.
struct ControllerFixture : test::HostSettingsFixture {
    test::TestCertificateAuthority ca;
    test::FakeUpdateFeed feed{ca};
    std::unique_ptr<SoftwareUpdateController> controller;
    int changes = 0;

    // installationTrust decides whether the installer receives the release identity; without it
    // the table expects no install or resume controls.
    explicit ControllerFixture(bool installationTrust) {
        auto client = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{ca.certificateFile(), 10});
        // Downloads go into a folder under the fixture's temporary path, given to the downloader
        // as a callable.
        const auto downloads = folder.path() / "private-tmp";
        softwareUpdates.checker = std::make_shared<const SignedUpdateChecker>(
            std::make_shared<UpdateFeedFetcher>(client),
            std::make_shared<UpdateArtifactDownloader>(client, [downloads] { return downloads; }),
            feed.key().publicKeyBase64(), [] { return OperatingSystemVersion{6, 1, 0}; });
        softwareUpdates.installer = std::make_shared<NativeUpdateInstaller>(
            installationTrust ? std::optional(test::SealedBundleFixture::releaseIdentity()) : std::nullopt, nullptr,
            nullptr, nullptr, nullptr, nullptr, std::nullopt, &NativeUpdateInstaller::systemClock,
            NativeUpdateInstallerExecutionRole::application);
        softwareUpdates.bundleDirectory = folder.path() / "Applications" / "VintrelHost.app";
        softwareUpdates.stateDirectory = folder.path() / "update-state";
        fs::create_directories(softwareUpdates.helperPath().parent_path());
        // The helper is a shell script that exits 0; mode 0755 makes it a plain executable file
        // for the resume path to start.
        std::ofstream(softwareUpdates.helperPath()) << "#!/bin/sh\nexit 0\n";
        fs::permissions(softwareUpdates.helperPath(), fs::perms(0755));
        UpdateChannelConfig channel;
        channel.feedURL = feed.feedURL();
        defaults->setData("vintrel.update.channel.config.v1", channel.encode());
        const std::string release = "the release 1.5.0";
        // These bytes are not a sealed bundle, so a download succeeds but staging is refused, and
        // the controller returns to downloaded as the second table case shows.
        feed.publish("1.5.0", Bytes(release.begin(), release.end()));
        // The controller is built last so it sees the completed settings; its change callback
        // feeds the announcement count.
        controller = std::make_unique<SoftwareUpdateController>(queue, environment(), [this] { ++changes; });
    }

    void apply(const std::string& step) {
        // Each step name maps to one controller call or one fixture action; an unknown name fails
        // the test instead of doing nothing.
        if (step == "load") return controller->load();
        if (step == "check") return controller->checkForUpdates();
        if (step == "download") return controller->prepareUpdate();
        if (step == "install") return controller->installPreparedUpdate();
        if (step == "resume") return controller->resumePreparedInstallation();
        if (step == "finish") return runBackground();
        if (step == "journal") {
            fs::create_directories(softwareUpdates.stateDirectory);
            // An empty JSON object at the journal path is enough for the next load to report a
            // pending transaction, as the "journal" then "load" rows show.
            std::ofstream(softwareUpdates.journalPath()) << "{}";
            return;
        }
        if (step == "break feed") {
            auto config = controller->channelConfig();
            // Points the configuration at an address nothing answers, so the next check fails; a
            // check already running keeps its own copy.
            config.feedURL = "https://127.0.0.1:9/unreachable.json";
            return controller->setChannelConfig(config);
        }
        if (step == "break helper") {
            // With the helper gone, a later resume fails and the stage stays pending.
            fs::remove(softwareUpdates.helperPath());
            return;
        }
        FAIL() << "unknown step " << step;
    }
};

// Each row walks the flow one step at a time; after each step the stage and the offered controls
// are what the operator must see.
TEST(SoftwareUpdateController, EachStepLeadsToItsStageAndControls) {
    struct Step {
        std::string action;
        Stage stage;
        std::string controls;
    };
    struct Case {
        const char* name;
        bool installationTrust;
        std::vector<Step> steps;
    };
    // For example, in the first case the last check fails against the broken feed. Download then
    // disappears while Install stays, because the downloaded release is kept.
    const std::vector<Case> cases = {
        {"check, download, then a failed check keeps the download",
         true,
         {{"load", Stage::idle, ""},
          {"check", Stage::checking, "busy"},
          {"finish", Stage::available, "download"},
          {"download", Stage::downloading, "download busy"},
          {"finish", Stage::downloaded, "download install"},
          {"check", Stage::checking, "install busy"},
          // The check under way keeps the configuration it started with.
          {"break feed", Stage::checking, "install busy"},
          {"finish", Stage::downloaded, "download install"},
          {"check", Stage::checking, "install busy"},
          {"finish", Stage::downloaded, "install"}}},
        {"a release that cannot be staged comes back to the download",
         true,
         {{"load", Stage::idle, ""},
          {"install", Stage::idle, ""},
          {"check", Stage::checking, "busy"},
          {"finish", Stage::available, "download"},
          {"download", Stage::downloading, "download busy"},
          {"finish", Stage::downloaded, "download install"},
          {"install", Stage::staging, "download install busy"},
          {"check", Stage::staging, "download install busy"},
          {"finish", Stage::downloaded, "download install"}}},
        {"a pending journal is resumed and handed over",
         true,
         {{"journal", Stage::idle, ""},
          {"load", Stage::pending, "resume"},
          {"resume", Stage::handedOver, "resume busy"},
          {"check", Stage::handedOver, "resume busy"}}},
        {"a resume whose helper is missing comes back",
         true,
         {{"journal", Stage::idle, ""},
          {"load", Stage::pending, "resume"},
          {"break helper", Stage::pending, "resume"},
          {"resume", Stage::pending, "resume"}}},
        {"a download outranks a pending journal",
         true,
         {{"journal", Stage::idle, ""},
          {"load", Stage::pending, "resume"},
          {"check", Stage::checking, "resume busy"},
          {"finish", Stage::pending, "download resume"},
          {"download", Stage::downloading, "download resume busy"},
          {"finish", Stage::downloaded, "download install"}}},
        {"without installation trust nothing is offered for installing",
         false,
         {{"journal", Stage::idle, ""},
          {"load", Stage::pending, ""},
          {"check", Stage::checking, "busy"},
          {"finish", Stage::pending, "download"},
          {"download", Stage::downloading, "download busy"},
          {"finish", Stage::downloaded, "download"}}},
    };
    // Each case gets a new fixture, so files, settings and controller state never carry over
    // between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f(c.installationTrust);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.action);
            f.apply(step.action);
            EXPECT_EQ(name(f.controller->stage()), std::string(name(step.stage)));
            EXPECT_EQ(spell(f.controller->controls()), step.controls);
        }
    }
}

TEST(SoftwareUpdateController, EveryChangeIsAnnouncedAndTheHandOverEndsTheApplicationOnce) {
    ControllerFixture f(true);
    f.apply("load");
    const int afterLoad = f.changes;
    // Load may announce more than once, so only a lower bound is checked; after that, each check
    // and each finish adds exactly one.
    EXPECT_GE(afterLoad, 1);
    f.apply("check");
    EXPECT_EQ(f.changes, afterLoad + 1);
    f.apply("finish");
    EXPECT_EQ(f.changes, afterLoad + 2);
    EXPECT_EQ(f.controller->message(), "Version 1.5.0 is available to download.");

    f.apply("journal");
    f.apply("load");
    // Resume starts the helper and ends the application through the fixture's recording callbacks,
    // not through real processes.
    f.apply("resume");
    EXPECT_EQ(f.controller->message(), "Resuming the recoverable update transaction\u2026");
    ASSERT_EQ(f.startedPrograms.size(), 1U);
    EXPECT_EQ(f.startedPrograms[0].arguments, (std::vector<std::string>{"--parent-pid", "4242"}));
    EXPECT_EQ(f.terminations, 1);
    // Handed over, the controller takes no further operation.
    f.apply("resume");
    f.apply("check");
    // No background job, no second launch and no second termination show that both later calls
    // were ignored.
    EXPECT_TRUE(f.backgroundJobs.empty());
    EXPECT_EQ(f.startedPrograms.size(), 1U);
    EXPECT_EQ(f.terminations, 1);
}

TEST(SoftwareUpdateController, AResultForAControllerThatIsGoneIsDropped) {
    ControllerFixture f(true);
    f.apply("load");
    f.apply("check");
    const int changes = f.changes;
    // The controller is destroyed while its check is still queued; running the background work
    // afterwards must not reach the change callback.
    f.controller.reset();
    f.runBackground();
    EXPECT_EQ(f.changes, changes);
    // A single feed request shows the check itself ran and only its result was dropped.
    EXPECT_EQ(f.feed.requestCount(test::FakeUpdateFeed::kFeedPath), 1U);
}

}  // namespace
}  // namespace vintrel
