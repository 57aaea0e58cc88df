/*
 * Tests of AdvancedHostSettingsView driven through its own widgets and slots. Each test builds a
 * fixture whose environment records what the view does: configuration edits, stored defaults,
 * keyring secrets, supervisor starts and stops, launch-at-login calls and the shared error line.
 * Field edits land in the fixture's configuration at once, while Save checks them first and stores
 * in order: configuration, token, launch at login, update channel. Work the view hands to the
 * background runs only when a test calls runBackground (or, in one test, on real threads), so each
 * test can check the state both before and after that work.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "WidgetText.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/SoftwareUpdateSection.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/update/UpdateChannelConfigStore.h"
#include "support/ControlPlaneTestBed.h"

namespace vintrel {
namespace {

// The error text expected when Remotion rendering is enabled with no existing absolute project
// folder; the services test checks it on both the fixture's message and the error label.
constexpr const char* kRemotionMessage =
    "Choose an existing absolute project folder before enabling Remotion discovery or rendering.";

using test::text;

// Builds the view on the fixture's queue and environment, so every callback writes into the
// fixture's fields; a unique_ptr lets a test destroy the view while a background job is still
// pending.
struct AdvancedFixture : test::HostSettingsFixture {
    std::unique_ptr<AdvancedHostSettingsView> view;
    AdvancedFixture() { view = std::make_unique<AdvancedHostSettingsView>(queue, environment()); }
    // isVisibleTo the view rather than isVisible, so a child counts as shown even though most
    // tests never show the view as a window.
    bool shown(const QWidget* widget) const { return widget->isVisibleTo(view.get()); }
};

// An ftp URL is not HTTP or HTTPS: the edit still reaches the configuration, but Save refuses
// before writing defaults, the keyring, launch at login or the update channel.
TEST(AdvancedHostSettingsView, SavingAnInvalidUrlShowsTheMessageAndStoresNothing) {
    AdvancedFixture f;
    f.view->controlPlaneField()->clear();
    QTest::keyClicks(f.view->controlPlaneField(), QStringLiteral("ftp://control.vintrel.test"));
    EXPECT_EQ(f.configuration.controlPlaneURL, "ftp://control.vintrel.test");  // edits land at once

    f.view->saveButton()->click();
    EXPECT_EQ(f.errorMessage, "Enter a valid HTTP or HTTPS control-plane URL.");
    EXPECT_TRUE(f.shown(f.view->errorLabel()));
    EXPECT_EQ(text(f.view->errorLabel()), "Enter a valid HTTP or HTTPS control-plane URL.");
    EXPECT_FALSE(f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());
    EXPECT_FALSE(f.storedToken().has_value());
    EXPECT_TRUE(f.launchAtLoginCalls.empty());
    EXPECT_FALSE(f.defaults->data(UpdateChannelConfigStore::kDefaultsKey).has_value());

    // Start host saves first and so does not start either.
    f.view->startButton()->click();
    EXPECT_TRUE(f.starts.empty());
}

// Checks a valid ceiling above the stepper's range, a token written by another program, and that a
// successful Save clears an earlier error.
TEST(AdvancedHostSettingsView, SaveStoresTheCeilingsAsSetAndClearsTheErrorLine) {
    AdvancedFixture f;
    f.errorMessage = "An earlier failure";
    f.configuration.maxScratchGB = 5000;  // above the stepper range but valid
    f.view->refresh();
    EXPECT_EQ(text(f.view->maxScratchStepper()->titleLabel()), "Scratch admission ceiling: 5000 GB");
    // 5000 already lies past the stepper's top, so increment is disabled while the label still
    // shows the stored value.
    EXPECT_FALSE(f.view->maxScratchStepper()->incrementButton()->isEnabled());
    f.view->maxCacheStepper()->incrementButton()->click();
    f.view->minimumFreeDiskStepper()->decrementButton()->click();
    // Another program stored a newer token since the form read its own: Save writes no token.
    f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                   Bytes{'v', 't', '_', 'd', 'e', 'v', 'i', 'c', 'e', '_', 'n', 'e', 'w'});
    f.view->saveButton()->click();
    EXPECT_TRUE(f.backgroundJobs.empty());  // nothing waits for the keyring

    const auto stored = AgentConfigurationStore().load(*f.defaults);
    EXPECT_EQ(stored, f.configuration);
    EXPECT_EQ(stored.maxScratchGB, 5000);
    EXPECT_EQ(stored.maxCacheGB, AgentConfiguration().maxCacheGB + 1);
    EXPECT_EQ(stored.minimumFreeDiskGB, AgentConfiguration().minimumFreeDiskGB - 1);
    // The keyring holds the other program's token rather than the fixture's kToken, so Save did
    // not overwrite it.
    EXPECT_EQ(f.storedToken(), "vt_device_new");
    EXPECT_EQ(f.launchAtLoginCalls, std::vector<bool>{false});
    EXPECT_FALSE(f.errorMessage.has_value());
    EXPECT_FALSE(f.shown(f.view->errorLabel()));
    UpdateChannelConfig channel;
    channel.currentVersion = "1.4.2";  // the running version, not the stored one
    EXPECT_EQ(UpdateChannelConfigStore().load(*f.defaults), channel);

    // Using the stepper brings an out-of-range value back into its range.
    f.view->maxScratchStepper()->decrementButton()->click();
    // Decrementing from 5000 lands on 2000, the stepper's top, not on 4999: the stepper clamps
    // before stepping.
    EXPECT_EQ(f.configuration.maxScratchGB, 2000);
    f.configuration.maxSlots = 4;
    f.view->refresh();
    EXPECT_EQ(text(f.view->maxSlotsStepper()->titleLabel()), "Maximum slots ceiling: 4");
    // Increment is disabled at 4, so 4 is at or past the slots stepper's top.
    EXPECT_FALSE(f.view->maxSlotsStepper()->incrementButton()->isEnabled());
}

// A stored channel survives Save with only its version replaced by the running one; a bad feed URL
// fails Save after the earlier steps have already run.
TEST(AdvancedHostSettingsView, SaveKeepsTheStoredUpdateChannelAndReportsItsErrors) {
    AdvancedFixture f;
    UpdateChannelConfig stored;
    stored.feedURL = "https://updates.example.test/beta.json";
    stored.channel = UpdateChannelConfig::Channel::beta;
    stored.currentVersion = "0.9.0";
    UpdateChannelConfigStore().save(stored, *f.defaults);
    // Built after the store was written, so the view reads the stored channel at construction.
    AdvancedHostSettingsView view(f.queue, f.environment());
    EXPECT_EQ(view.updateChannelConfig().feedURL, stored.feedURL);
    EXPECT_EQ(view.updateChannelConfig().currentVersion, "1.4.2");
    view.save();
    // Runs any jobs Save queued before the store is read back.
    f.runBackground();
    stored.currentVersion = "1.4.2";
    EXPECT_EQ(UpdateChannelConfigStore().load(*f.defaults), stored);
    EXPECT_FALSE(f.errorMessage.has_value());

    // A feed that is not HTTPS stops Save at its last step; the earlier steps keep their effect.
    stored.feedURL = "http://updates.example.test/beta.json";
    UpdateChannelConfigStore().save(stored, *f.defaults);
    AdvancedHostSettingsView insecure(f.queue, f.environment());
    // Cleared so that the single false below proves launch at login was set during this Save,
    // before the feed check failed.
    f.launchAtLoginCalls.clear();
    insecure.save();
    f.runBackground();
    EXPECT_EQ(f.errorMessage, UpdateChannelConfig::UpdateChannelError(
                                  UpdateChannelConfig::UpdateChannelError::Code::invalidFeedURL)
                                  .localizedDescription());
    EXPECT_EQ(f.launchAtLoginCalls, std::vector<bool>{false});
}

// Pairs through the real enrollment client against the test bed's scripted HTTP server, with
// background jobs on real threads instead of the fixture's queue of jobs.
TEST(AdvancedHostSettingsView, PairingAgainstTheFakeControlPlane) {
    test::HostSettingsFixture f;
    // An empty token makes the view start unpaired.
    f.deviceToken = "";
    test::ControlPlaneTestBed bed(false);
    bed.server->respond("POST", "/v1/provider/enrollment-claims",
                        test::ScriptedResponse{201,
                                               R"({"device_token":"vt_device_fromserver","device":{"id":"dev_1",)"
                                               R"("hostname":"Studio","chip":"Apple M2","ram_gb":16,"pool":"general",)"
                                               R"("region":"eu-west","max_slots":2},"recovered":false})"});
    f.configuration.controlPlaneURL = bed.server->baseUrl();
    auto environment = f.environment();
    ProviderEnrollmentClient::Options options;
    options.http = bed.http;
    options.hostName = [] { return std::string("Studio"); };
    environment.claimPairing = HostSettingsEnvironment::enrollmentClaim(ProviderEnrollmentClient(options));
    std::vector<std::thread> threads;
    // Each background job gets its own thread; every thread must be joined before the vector is
    // destroyed, or std::thread's destructor terminates the program.
    environment.runInBackground = [&threads](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    AdvancedHostSettingsView view(f.queue, environment);

    QTest::keyClicks(view.pairingCodeField(), QStringLiteral("vt_pair_0123456789abcdef"));
    view.pairButton()->click();
    // Pumps the main queue until the claim's result, posted back from a thread, ends the pairing;
    // runUntil returning false fails the test instead of hanging.
    EXPECT_TRUE(f.queue.runUntil([&view] { return !view.pairingInProgress(); }));
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(f.errorMessage, std::nullopt);
    EXPECT_EQ(f.storedToken(), "vt_device_fromserver");
    EXPECT_EQ(f.deviceToken, "vt_device_fromserver");
    // The message is built from the hostname and region in the server's response body.
    EXPECT_EQ(view.pairingMessageLabel()->text().toStdString(), "Paired as Studio in eu-west.");
    ASSERT_EQ(bed.server->requests().size(), 1u);
    // Exactly one request was made, and its body carries the typed pairing code.
    EXPECT_NE(bed.server->requests()[0].body.find("vt_pair_0123456789abcdef"), std::string::npos);
}

// Covers a first pairing and then a recovery: the button states, progress, storage, the signal to
// the application and the messages.
TEST(AdvancedHostSettingsView, PairingStoresTheTokenAndHandsItToTheApplication) {
    AdvancedFixture f;
    f.deviceToken = "";
    f.view->refresh();
    QSignalSpy changed(f.view.get(), &AdvancedHostSettingsView::deviceTokenChanged);
    EXPECT_EQ(text(f.view->credentialLabel()), "Not paired");
    EXPECT_EQ(f.view->pairButton()->text().toStdString(), "Pair this computer");
    EXPECT_FALSE(f.shown(f.view->forgetButton()));

    QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("   "));
    // keyClicks appends text, so the next code follows these three spaces; that is why the claim
    // below is sent with leading spaces.
    EXPECT_FALSE(f.view->pairButton()->isEnabled());  // white space only
    QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("vt_pair_0123456789abcdefghij "));
    EXPECT_TRUE(f.view->pairButton()->isEnabled());

    f.errorMessage = "An earlier failure";
    f.claimAnswer = [] { return PairingClaim{"vt_device_issued", "studio-mac", "eu-west", false}; };
    f.view->pairButton()->click();
    // While the claim runs, Pair is disabled, progress is shown and the earlier error line is
    // already cleared.
    EXPECT_TRUE(f.view->pairingInProgress());
    EXPECT_FALSE(f.view->pairButton()->isEnabled());
    EXPECT_TRUE(f.shown(f.view->pairingProgress()));
    EXPECT_FALSE(f.errorMessage.has_value());

    f.runBackground();
    ASSERT_EQ(f.claims.size(), 1u);
    EXPECT_EQ(f.claims[0].url, "https://control.vintrel.test");
    EXPECT_EQ(f.claims[0].code, "   vt_pair_0123456789abcdefghij ");  // sent as typed
    EXPECT_EQ(f.claims[0].agentVersion, "0.1.14");
    EXPECT_EQ(f.storedToken(), "vt_device_issued");
    EXPECT_EQ(f.deviceToken, "vt_device_issued");
    // The application is told of the new token once, carrying the token itself.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString().toStdString(), "vt_device_issued");
    EXPECT_FALSE(f.view->pairingInProgress());
    EXPECT_TRUE(f.view->pairingCodeField()->text().isEmpty());
    EXPECT_EQ(text(f.view->pairingMessageLabel()), "Paired as studio-mac in eu-west.");
    EXPECT_EQ(text(f.view->credentialLabel()), "Paired");
    // Once paired, Pair is relabelled for recovery and Forget appears.
    EXPECT_EQ(f.view->pairButton()->text().toStdString(), "Recover credential");
    EXPECT_TRUE(f.shown(f.view->forgetButton()));

    // Recovery uses the same claim; the message follows the returned flag.
    f.claimAnswer = [] { return PairingClaim{"vt_device_second", "studio-mac", "eu-west", true}; };
    // The field was cleared after the first pairing, so this code is the whole field text.
    QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("vt_pair_recover0123456789abc"));
    f.view->pairButton()->click();
    f.runBackground();
    EXPECT_EQ(f.storedToken(), "vt_device_second");
    EXPECT_EQ(text(f.view->pairingMessageLabel()),
              "Credential recovered for studio-mac. The prior credential is no longer valid.");
}

// Two failure paths, each on a fresh fixture, both leaving the token, the message and the progress
// state as they were.
TEST(AdvancedHostSettingsView, AFailedPairingChangesNothingButTheErrorLine) {
    {
        SCOPED_TRACE("the claim fails");
        AdvancedFixture f;
        // The claim throws: its description goes to the error line, and the typed code stays in
        // the field for another try.
        f.claimAnswer = []() -> PairingClaim { throw test::FixedError("This pairing code has expired."); };
        QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("vt_pair_expired0123456789abc"));
        f.view->pair();
        f.runBackground();
        EXPECT_EQ(f.errorMessage, "This pairing code has expired.");
        EXPECT_EQ(text(f.view->errorLabel()), "This pairing code has expired.");
        EXPECT_EQ(f.deviceToken, test::HostSettingsFixture::kToken);
        EXPECT_EQ(f.view->pairingCodeField()->text().toStdString(), "vt_pair_expired0123456789abc");
        EXPECT_FALSE(f.view->pairingMessage().has_value());
        EXPECT_FALSE(f.view->pairingInProgress());
    }
    {
        SCOPED_TRACE("the keyring refuses the token");
        AdvancedFixture f;
        // The claim succeeds but the locked keyring refuses the token, so the application keeps
        // its old token rather than one the keyring does not hold.
        f.secrets->setFailureStatus(kSecretKeyringLocked);
        f.claimAnswer = [] { return PairingClaim{"vt_device_issued", "studio-mac", "eu-west", false}; };
        QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("vt_pair_0123456789abcdefghij"));
        f.view->pair();
        f.runBackground();
        EXPECT_EQ(f.errorMessage, KeychainError::status(kSecretKeyringLocked).localizedDescription());
        EXPECT_EQ(f.deviceToken, test::HostSettingsFixture::kToken);
        EXPECT_FALSE(f.view->pairingMessage().has_value());
    }
}

// The view is destroyed before the background job runs; the job still stores the token and hands
// it to the application, so the result does not depend on the form living.
TEST(AdvancedHostSettingsView, AClaimThatEndsAfterTheFormClosedStillKeepsTheToken) {
    AdvancedFixture f;
    f.claimAnswer = [] { return PairingClaim{"vt_device_late", "studio-mac", "eu-west", false}; };
    QTest::keyClicks(f.view->pairingCodeField(), QStringLiteral("vt_pair_0123456789abcdefghij"));
    f.view->pair();
    f.view.reset();
    f.runBackground();
    EXPECT_EQ(f.storedToken(), "vt_device_late");
    EXPECT_EQ(f.deviceToken, "vt_device_late");
}

// A refused removal changes neither the token nor the signal count; a successful one clears both
// and leaves the error line untouched.
TEST(AdvancedHostSettingsView, ForgettingRemovesTheLocalCredential) {
    AdvancedFixture f;
    f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                   Bytes(f.deviceToken.begin(), f.deviceToken.end()));
    QSignalSpy changed(f.view.get(), &AdvancedHostSettingsView::deviceTokenChanged);
    f.errorMessage = "Left as it was";

    // Access denied on removal: the keyring error reaches the error line.
    f.secrets->setFailureStatus(kSecretAccessDenied);
    f.view->forgetButton()->click();
    f.runBackground();
    EXPECT_EQ(f.errorMessage, KeychainError::status(kSecretAccessDenied).localizedDescription());
    EXPECT_EQ(f.deviceToken, test::HostSettingsFixture::kToken);
    EXPECT_EQ(changed.count(), 0);

    f.secrets->setFailureStatus(std::nullopt);
    // Reset so the check below shows a successful Forget does not clear the error line.
    f.errorMessage = "Left as it was";
    f.view->forgetButton()->click();
    f.runBackground();
    EXPECT_FALSE(f.storedToken().has_value());
    EXPECT_EQ(f.deviceToken, "");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString().toStdString(), "");
    EXPECT_EQ(text(f.view->pairingMessageLabel()),
              "Local credential removed. To end the enrollment, revoke the device in the provider dashboard.");
    EXPECT_EQ(f.errorMessage, "Left as it was");
    EXPECT_FALSE(f.shown(f.view->forgetButton()));
    EXPECT_EQ(text(f.view->credentialLabel()), "Not paired");
}

// Toggles follow the supported order on screen; enabling Remotion requires a project folder before
// Save will store anything.
TEST(AdvancedHostSettingsView, ServicesFollowTheSupportedOrderAndRemotionNeedsItsFolder) {
    AdvancedFixture f;
    // The toggles are laid out in the supported order with their titles.
    int lastTop = -1;
    for (const auto& identifier : AgentConfiguration::supportedServices()) {
        auto* toggle = f.view->serviceToggle(identifier);
        ASSERT_NE(toggle, nullptr) << identifier;
        // The view is shown so the layout places its children; mapTo would otherwise compare
        // unplaced positions.
        f.view->resize(680, 780);
        f.view->show();
        const int top = toggle->mapTo(f.view.get(), QPoint(0, 0)).y();
        EXPECT_GT(top, lastTop) << identifier;
        lastTop = top;
    }
    EXPECT_EQ(f.view->serviceToggle("ffmpeg.audio_mix.v1")->text().toStdString(), "Audio mix");

    EXPECT_FALSE(f.shown(f.view->remotionRootRow()));
    f.view->serviceToggle("remotion.render.v1")->click();
    f.view->serviceToggle("ffmpeg.audio_mix.v1")->click();
    // Remotion was clicked first but is listed last, so the list follows the supported order, not
    // the order of clicks.
    EXPECT_EQ(f.configuration.enabledServices,
              (std::vector<std::string>{"ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1", "ffmpeg.audio_mix.v1",
                                        "remotion.render.v1"}));
    EXPECT_TRUE(f.shown(f.view->remotionRootRow()));

    f.view->saveButton()->click();
    EXPECT_EQ(f.errorMessage, kRemotionMessage);
    EXPECT_EQ(text(f.view->errorLabel()), kRemotionMessage);
    // The refused Save wrote no configuration to the defaults.
    EXPECT_FALSE(f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());

    // The chooser fills the folder; the field keeps it while Remotion is off.
    f.chosenPath = f.folder.path().string();
    // The chooser returns the fixture's chosenPath and writes it into the configuration.
    f.view->remotionRootChooser()->click();
    EXPECT_EQ(f.configuration.remotionProjectRoot, f.folder.path().string());
    f.view->saveButton()->click();
    f.runBackground();
    EXPECT_FALSE(f.errorMessage.has_value());
    // Turning Remotion off hides the folder row without clearing the folder.
    f.view->serviceToggle("remotion.render.v1")->click();
    EXPECT_FALSE(f.shown(f.view->remotionRootRow()));
    EXPECT_EQ(f.configuration.remotionProjectRoot, f.folder.path().string());
}

// Each argument line becomes one argument: empty lines are dropped but surrounding spaces are
// kept, so " debug " keeps its spaces.
TEST(AdvancedHostSettingsView, ConnectionFieldsScheduleAndChoosers) {
    AdvancedFixture f;
    f.view->argumentsField()->setPlainText(QStringLiteral("--log-level\n\n debug \n"));
    EXPECT_EQ(f.configuration.arguments, (std::vector<std::string>{"--log-level", " debug "}));
    f.view->regionField()->clear();
    QTest::keyClicks(f.view->regionField(), QStringLiteral("eu-west"));
    EXPECT_EQ(f.configuration.region, "eu-west");
    f.chosenPath = "/opt/vintrel/agent";
    f.view->executableChooser()->click();
    EXPECT_EQ(f.configuration.executablePath, "/opt/vintrel/agent");
    EXPECT_EQ(f.view->executableField()->text().toStdString(), "/opt/vintrel/agent");

    EXPECT_FALSE(f.shown(f.view->scheduleRows()));
    f.view->scheduleToggle()->click();
    EXPECT_TRUE(f.configuration.scheduleEnabled);
    EXPECT_TRUE(f.shown(f.view->scheduleRows()));
    // One entry per hour, with item data equal to the hour, 0 through 23.
    ASSERT_EQ(f.view->scheduleStartPicker()->count(), 24);
    EXPECT_EQ(f.view->scheduleStartPicker()->itemData(0).toInt(), 0);
    EXPECT_EQ(f.view->scheduleStartPicker()->itemData(23).toInt(), 23);
    // Emits the picker's user-choice signal directly; index 17 carries hour 17.
    emit f.view->scheduleEndPicker()->activated(17);
    EXPECT_EQ(f.configuration.scheduleEndHour, 17);
    f.view->scheduleToggle()->click();
    EXPECT_FALSE(f.shown(f.view->scheduleRows()));
    EXPECT_EQ(f.configuration.scheduleEndHour, 17);  // the hours are kept

    // The update section has its place in the form and holds nothing yet.
    EXPECT_EQ(f.view->softwareUpdatesSection()->title().toStdString(), "Software updates");
}

// Start saves and then starts with the stored configuration and token; the buttons follow the
// supervisor's phase.
TEST(AdvancedHostSettingsView, StartAndStopFollowTheSupervisorState) {
    AdvancedFixture f;
    EXPECT_TRUE(f.view->startButton()->isEnabled());
    EXPECT_FALSE(f.view->stopButton()->isEnabled());

    f.view->startButton()->click();
    // Without this the start would still be pending and starts would be empty.
    f.runBackground();  // Start host saves first, the keyring off the main thread
    ASSERT_EQ(f.starts.size(), 1u);
    EXPECT_EQ(f.starts[0].first, AgentConfigurationStore().load(*f.defaults));  // saved, then started
    EXPECT_EQ(f.starts[0].second, test::HostSettingsFixture::kToken);
    EXPECT_FALSE(f.view->startButton()->isEnabled());
    EXPECT_TRUE(f.view->stopButton()->isEnabled());

    f.view->stopButton()->click();
    EXPECT_EQ(f.stops, 1);
    EXPECT_TRUE(f.view->startButton()->isEnabled());

    // A failed phase counts as not stopped: Start stays disabled and Stop enabled.
    f.supervisorState = HostPhase::failed;
    f.view->refresh();
    EXPECT_FALSE(f.view->startButton()->isEnabled());
    EXPECT_TRUE(f.view->stopButton()->isEnabled());

    // Unpaired: Save stops at the token, and Start does not start: it says the computer is not paired.
    f.supervisorState = HostPhase::stopped;
    f.deviceToken = "";
    f.view->refresh();
    f.view->startButton()->click();
    // Still the single earlier start, so the unpaired Start did not reach the supervisor.
    EXPECT_EQ(f.starts.size(), 1u);
    EXPECT_EQ(f.errorMessage, "Pair this computer before starting the host.");
    f.view->saveButton()->click();
    // Save checks the empty token itself and fails with a different message than Start does.
    EXPECT_EQ(f.errorMessage, "The provider token is not a Vintrel device token.");
}

// A view on an environment whose supervisor throws on start; the error reaches the error line
// after the background run.
TEST(AdvancedHostSettingsView, StartErrorsGoToTheErrorLine) {
    AdvancedFixture f;
    auto environment = f.environment();
    environment.supervisor.start = [](const AgentConfiguration&, const std::string&) {
        throw test::FixedError("The Vintrel agent executable is missing or not executable.");
    };
    AdvancedHostSettingsView view(f.queue, environment);
    view.startHost();
    f.runBackground();
    EXPECT_EQ(f.errorMessage, "The Vintrel agent executable is missing or not executable.");
    EXPECT_EQ(text(view.errorLabel()), "The Vintrel agent executable is missing or not executable.");
}

TEST(AdvancedHostSettingsView, TheLogShowsTheNewestEightyLines) {
    AdvancedFixture f;
    for (int index = 0; index < 200; ++index) {
        f.logLines.push_back("agent line " + std::to_string(index));
    }
    f.view->refresh();
    const auto lines = f.view->logView()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 80);
    EXPECT_EQ(lines.front().toStdString(), "agent line 120");
    EXPECT_EQ(lines.back().toStdString(), "agent line 199");
    EXPECT_TRUE(f.view->logView()->isReadOnly());
    // The log keeps at least 140 pixels of height whatever the layout.
    EXPECT_GE(f.view->logView()->minimumHeight(), 140);
}

// New output must not move a selection or a view the operator scrolled up, but a view at the end
// keeps following.
TEST(AdvancedHostSettingsView, NewOutputKeepsTheSelectionAndAViewScrolledUp) {
    AdvancedFixture f;
    f.view->resize(680, 780);
    for (int index = 0; index < 80; ++index) f.logLines.push_back("agent line " + std::to_string(index));
    // supervisorChanged reloads the log from the fixture's lines.
    f.view->supervisorChanged();
    auto* log = f.view->logView();
    QScrollBar* bar = log->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());  // a view at the end follows it

    // The operator scrolls up and selects a line.
    QTextCursor cursor(log->document()->findBlockByNumber(60));
    cursor.select(QTextCursor::LineUnderCursor);
    log->setTextCursor(cursor);
    ASSERT_EQ(log->textCursor().selectedText().toStdString(), "agent line 60");
    // Halfway up, away from the end, so new output must not pull the view down.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    for (int index = 80; index < 85; ++index) f.logLines.push_back("agent line " + std::to_string(index));
    f.view->supervisorChanged();
    EXPECT_EQ(log->textCursor().selectedText().toStdString(), "agent line 60");
    // Lines dropped at the top may shift the view up but never toward the end.
    EXPECT_LE(bar->value(), scrolled);  // never jumped to the end
    EXPECT_LT(bar->value(), bar->maximum());
    const auto lines = log->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 80);
    EXPECT_EQ(lines.front().toStdString(), "agent line 5");
    EXPECT_EQ(lines.back().toStdString(), "agent line 84");

    // Back at the end, the view follows new output again.
    bar->setValue(bar->maximum());
    f.logLines.push_back("agent line 85");
    f.view->supervisorChanged();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log->toPlainText().split(QLatin1Char('\n')).back().toStdString(), "agent line 85");
}

// A wheel over an unfocused picker scrolls the form instead of changing the picker's choice.
TEST(AdvancedHostSettingsView, TheWheelScrollsTheFormPastPickersWithoutTheFocus) {
    AdvancedFixture f;
    // Enables the schedule so its start picker is laid out in the form.
    f.configuration.scheduleEnabled = true;
    f.configuration.scheduleStartHour = 9;
    f.view->refresh();
    // Small enough that the form's scroll area has room to scroll.
    f.view->resize(520, 320);
    f.view->show();
    QScrollBar* formBar = f.view->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(formBar->maximum(), 0);
    for (QComboBox* picker : {f.view->scheduleStartPicker(), f.view->softwareUpdates()->channelPicker()}) {
        SCOPED_TRACE(picker->currentText().toStdString());
        ASSERT_FALSE(picker->hasFocus());
        const int index = picker->currentIndex();
        const int position = formBar->value();
        // An angle delta of -120 is one wheel notch toward the bottom.
        QWheelEvent wheel(QPointF(4, 4), picker->mapToGlobal(QPointF(4, 4)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &wheel);
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_GT(formBar->value(), position);  // the form scrolled instead
        EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus);  // a click or Tab still reaches it
    }
}

}  // namespace
}  // namespace vintrel
