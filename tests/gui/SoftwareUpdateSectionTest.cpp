/*
 * Tests SoftwareUpdateSection, the widget group in the advanced host settings form that shows and
 * drives the update controller. UpdateSectionFixture builds a real checker against a signed fake
 * feed over loopback HTTPS and an application-role installer, with either a plain bundle folder
 * and shell helper or, for staging, an installer test bed holding a sealed 1.0.0. open() rebuilds
 * the form with 1.0.0 as the running version. Background work runs only when a test calls
 * runBackground, so busy states can be checked in between.
 */
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "WidgetText.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/SoftwareUpdateSection.h"
#include "core/platform/CurlHttpClient.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "support/FakeUpdateFeed.h"
#include "support/FileContents.h"
#include "support/NativeUpdateInstallerTestBed.h"
#include "support/SealedBundleFixture.h"
#include "support/TestCertificateAuthority.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

// Message texts are compared exactly, so any wording change in the controller or section has to be
// matched here.
constexpr const char* kPending = "A native update transaction is already pending and must be resumed or recovered first.";
constexpr const char* kInvalidMetadata = "The native app bundle metadata is missing or invalid.";
constexpr const char* kFootnote =
    "Installation is available in a production build. The host restarts through the embedded helper and restores "
    "the previous app if the new one does not start.";

using test::text;

using test::readBytes;

// What the build carries of the update trust, and whether the test stages for real.
struct UpdateBuild {
    // Without the key, every check and download fails before any request reaches the feed.
    bool releaseKey = true;
    // Without the release identity, the installer offers neither install nor resume.
    bool installationTrust = true;
    // Sealed 1.0.0 installed and sealed releases served, for the real installer to stage; without
    // it the installed bundle is a plain folder and the feed serves stand-in bytes (cheap).
    bool staging = false;
};

// The update section of a real advanced settings form with the real checker against a signed fake
// feed over loopback HTTPS, and an application-role installer. The hand-over is recorded, not
// performed.
struct UpdateSectionFixture : test::HostSettingsFixture {
    test::TestCertificateAuthority ca;
    test::FakeUpdateFeed feed{ca};
    // Set only when staging; publish then serves the bed's sealed artifacts, and the bundle and
    // state directories come from the bed.
    std::optional<test::NativeUpdateInstallerTestBed> bed;
    std::unique_ptr<AdvancedHostSettingsView> view;

    explicit UpdateSectionFixture(UpdateBuild build = {}) {
        auto client = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{ca.certificateFile(), 10});
        const auto downloads = folder.path() / "private-tmp";
        // A missing release key is passed as nullopt, so the checker has no key at all.
        softwareUpdates.checker = std::make_shared<const SignedUpdateChecker>(
            std::make_shared<UpdateFeedFetcher>(client),
            std::make_shared<UpdateArtifactDownloader>(client, [downloads] { return downloads; }),
            build.releaseKey ? std::optional(feed.key().publicKeyBase64()) : std::nullopt,
            [] { return OperatingSystemVersion{6, 1, 0}; });
        const auto identity =
            build.installationTrust ? std::optional(test::SealedBundleFixture::releaseIdentity()) : std::nullopt;
        if (build.staging) {
            bed.emplace("1.0.0");
            softwareUpdates.installer = std::make_shared<NativeUpdateInstaller>(
                bed->installerWithIdentity(identity, NativeUpdateInstallerExecutionRole::application));
            softwareUpdates.bundleDirectory = bed->destination();
            softwareUpdates.stateDirectory = bed->stateDirectory();
        } else {
            // Without staging, the installer gets only the identity, the system clock and the
            // application role, and the bundle directory is a path under the fixture's temporary
            // folder.
            softwareUpdates.installer = std::make_shared<NativeUpdateInstaller>(
                identity, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt, &NativeUpdateInstaller::systemClock,
                NativeUpdateInstallerExecutionRole::application);
            softwareUpdates.bundleDirectory = folder.path() / "Applications" / "VintrelHost.app";
            softwareUpdates.stateDirectory = folder.path() / "update-state";
            // The helper is a shell script that exits 0, with mode 0755; the helper-refusal test
            // changes exactly this file.
            fs::create_directories(helper().parent_path());
            std::ofstream(helper()) << "#!/bin/sh\nexit 0\n";
            fs::permissions(helper(), fs::perms(0755));
        }
        UpdateChannelConfig channel;
        channel.feedURL = feed.feedURL();
        // A version stored by an older run: what the section shows and checks is the running one.
        channel.currentVersion = "0.9.0";
        // The edited-feed test reads this same key back to show that checking leaves the stored
        // bytes unchanged.
        defaults->setData("vintrel.update.channel.config.v1", channel.encode());
        open();
    }

    // Shows the form anew, as the settings sheet does each time.
    void open() {
        // Dropping the old view first means the new form starts from what is on disk and in
        // defaults, which the resume and rollback tests rely on.
        view.reset();
        auto e = environment();
        // The running version is fixed at 1.0.0, overriding the stored 0.9.0, so checks and the
        // installed-version label use 1.0.0.
        e.runningAppVersion = [] { return std::string("1.0.0"); };
        view = std::make_unique<AdvancedHostSettingsView>(queue, e);
        view->show();
    }

    SoftwareUpdateSection& section() const { return *view->softwareUpdates(); }
    // isVisibleTo asks whether the widget would show with the view shown, so the result does not
    // depend on the window actually being mapped.
    bool shown(const QWidget* widget) const { return widget->isVisibleTo(view.get()); }
    std::optional<std::string> message() const { return section().controller().message(); }

    void publish(const std::string& version, std::optional<std::string> minimumSystem = std::nullopt) {
        // With a bed, the served bytes are the bed's sealed artifact for that version, so staging
        // can succeed; otherwise a short text body is served.
        const std::string standIn = "the release " + version;
        feed.publish(version, bed ? readBytes(bed->artifact(version).localURL) : Bytes(standIn.begin(), standIn.end()),
                     UpdateChannelConfig::Channel::stable, std::move(minimumSystem));
    }
    void press(QPushButton* button) {
        // Pressing a hidden or disabled button fails the test, so only what a user could click is
        // clicked; the failure shows the button text.
        ASSERT_TRUE(shown(button) && button->isEnabled()) << button->text().toStdString();
        button->click();
    }
    // Checks and downloads the published release.
    void download() {
        press(section().checkButton());
        // A press only queues work, so the check must be completed before Download is pressed, and
        // the download then needs its own run.
        runBackground();
        press(section().downloadButton());
        runBackground();
    }
    // The section shows an operation under way: buttons disabled, progress shown.
    void expectBusy() const {
        // Busy and idle are checked both on the controller flag and on the widgets, so the two
        // must agree.
        EXPECT_TRUE(section().controller().inProgress());
        EXPECT_TRUE(shown(section().progressIndicator()));
        EXPECT_FALSE(section().checkButton()->isEnabled());
    }
    void expectIdle() const {
        EXPECT_FALSE(section().controller().inProgress());
        EXPECT_FALSE(shown(section().progressIndicator()));
        EXPECT_TRUE(section().checkButton()->isEnabled());
    }
    fs::path helper() const { return softwareUpdates.helperPath(); }
    fs::path journal() const { return softwareUpdates.journalPath(); }
    void makePendingJournal() const {
        // An empty JSON object at the journal path is enough for a newly opened controller to
        // report a pending transaction.
        fs::create_directories(journal().parent_path());
        std::ofstream(journal()) << "{}";
    }
};

TEST(SoftwareUpdateSection, ShowsItsRowsAndTheBuildsTrust) {
    struct Case {
        UpdateBuild build;
        const char* key;
        const char* identity;
    };
    // The second case drops both the key and the identity, and both labels then read "Not
    // provisioned".
    for (const auto& c : {Case{{true, true}, "Configured", "Configured"},
                          Case{{false, false}, "Not provisioned", "Not provisioned"}}) {
        UpdateSectionFixture f(c.build);
        const auto& s = f.section();
        EXPECT_EQ(f.view->softwareUpdatesSection()->title().toStdString(), "Software updates");
        EXPECT_EQ(s.feedField()->text().toStdString(), f.feed.feedURL());
        EXPECT_EQ(s.feedField()->placeholderText().toStdString(), "Update feed URL (HTTPS only)");
        ASSERT_EQ(s.channelPicker()->count(), 2);
        EXPECT_EQ(s.channelPicker()->itemText(0).toStdString(), "Stable");
        EXPECT_EQ(s.channelPicker()->itemText(1).toStdString(), "Beta");
        EXPECT_EQ(text(s.installedVersionLabel()), "1.0.0");
        EXPECT_EQ(text(s.updateKeyLabel()), c.key);
        EXPECT_EQ(text(s.installIdentityLabel()), c.identity);
        EXPECT_EQ(text(s.footnoteLabel()), kFootnote);
        EXPECT_TRUE(f.shown(s.checkButton()));
        // Before any check only Check is visible; the message label stays hidden while there is no
        // message.
        for (const QWidget* hidden : {static_cast<const QWidget*>(s.downloadButton()),
                                      static_cast<const QWidget*>(s.installButton()),
                                      static_cast<const QWidget*>(s.resumeButton()),
                                      static_cast<const QWidget*>(s.progressIndicator()),
                                      static_cast<const QWidget*>(s.messageLabel())}) {
            EXPECT_FALSE(f.shown(hidden));
        }
    }
}

TEST(SoftwareUpdateSection, CheckOutcomesAgainstTheFeed) {
    struct Case {
        const char* published;
        std::optional<std::string> minimumSystem;
        const char* message;
        bool download;
    };
    // The cases run in order on one fixture. An equal version is up to date. A newer version whose
    // minimum system, 99.0, is above the fixed 6.1.0 is refused. The same newer version with no
    // minimum is offered.
    const Case cases[] = {
        {"1.0.0", std::nullopt, "Up to date at version 1.0.0.", false},
        {"1.1.0", std::string("99.0"), "Version 1.1.0 requires Linux 99.0 or later; this computer is 6.1.0.", false},
        {"1.1.0", std::nullopt, "Version 1.1.0 is available to download.", true},
    };
    UpdateSectionFixture f;
    for (const auto& c : cases) {
        f.publish(c.published, c.minimumSystem);
        f.press(f.section().checkButton());
        f.expectBusy();
        // No message is shown while the check runs, so the previous case's message does not stay
        // up during the busy state.
        EXPECT_FALSE(f.shown(f.section().messageLabel()));
        f.runBackground();
        f.expectIdle();
        EXPECT_EQ(f.message(), c.message);
        EXPECT_EQ(text(f.section().messageLabel()), c.message);
        EXPECT_EQ(f.shown(f.section().downloadButton()), c.download) << c.message;
        EXPECT_EQ(f.section().controller().verifiedUpdateAvailable(), c.download);
    }
}

TEST(SoftwareUpdateSection, TheCheckUsesTheEditedFeedWithTheRunningVersion) {
    UpdateSectionFixture f;
    f.publish("1.1.0");
    // An unsaved edit is what the next check uses; the stored configuration stays as it was.
    const auto stored = f.defaults->data("vintrel.update.channel.config.v1");
    ASSERT_TRUE(stored.has_value());
    f.section().feedField()->setText(QString::fromStdString(f.feed.url("/elsewhere.json")));
    // setText does not emit textEdited, which only user edits fire, so the test emits it to reach
    // the section's edit handling.
    emit f.section().feedField()->textEdited(f.section().feedField()->text());
    f.press(f.section().checkButton());
    f.runBackground();
    // The request went to the edited path, yet the stored bytes are unchanged, and the
    // controller's config carries the running 1.0.0 instead of the stored 0.9.0.
    EXPECT_EQ(f.feed.requestCount("/elsewhere.json"), 1U);
    EXPECT_EQ(f.defaults->data("vintrel.update.channel.config.v1"), stored);
    EXPECT_EQ(f.section().controller().channelConfig().currentVersion, "1.0.0");
    // The check against the edited path gives no verified update, but it still leaves a message.
    EXPECT_FALSE(f.section().controller().verifiedUpdateAvailable());
    EXPECT_TRUE(f.message().has_value());
}

TEST(SoftwareUpdateSection, DownloadThenInstallStagesOnAWorkerAndHandsOverToTheHelper) {
    // With staging on, the served artifact is a sealed 1.1.0 that the real installer can validate.
    UpdateSectionFixture f({.staging = true});
    f.publish("1.1.0");
    f.download();
    ASSERT_TRUE(f.section().controller().preparedUpdate().has_value());
    const auto bytes = f.section().controller().preparedUpdate()->byteCount;
    // The message carries the artifact's exact byte count, read back from the prepared update.
    EXPECT_EQ(f.message(), "Version 1.1.0 downloaded (" + std::to_string(bytes) + " bytes). It is ready to install.");
    // A new check hides Download while it runs and brings it back for the verified release; the
    // downloaded release stays offered for installing throughout.
    f.press(f.section().checkButton());
    EXPECT_FALSE(f.shown(f.section().downloadButton()));
    EXPECT_TRUE(f.shown(f.section().installButton()));
    // Install stays visible but disabled while the check runs.
    EXPECT_FALSE(f.section().installButton()->isEnabled());
    f.runBackground();
    EXPECT_TRUE(f.shown(f.section().downloadButton()));
    EXPECT_FALSE(f.shown(f.section().resumeButton()));

    f.press(f.section().installButton());
    // Staging waits on its worker: the form shows the progress state meanwhile.
    f.expectBusy();
    EXPECT_EQ(f.message(), "Validating the release app and preparing a recoverable restart\u2026");
    // There is no journal yet and exactly one queued job, so staging happens only on that worker.
    EXPECT_FALSE(fs::exists(f.journal()));
    EXPECT_EQ(f.backgroundJobs.size(), 1U);
    f.runBackground();

    // After the worker, the journal names 1.1.0, the helper is started with the --parent-pid pair,
    // and the application is terminated once.
    EXPECT_TRUE(fs::exists(f.journal()));
    EXPECT_EQ(f.bed->journal().targetVersion, "1.1.0");
    EXPECT_TRUE(f.section().controller().pendingTransaction());
    ASSERT_EQ(f.startedPrograms.size(), 1U);
    EXPECT_EQ(f.startedPrograms[0].program, f.helper());
    EXPECT_EQ(f.startedPrograms[0].arguments, (std::vector<std::string>{"--parent-pid", "4242"}));
    EXPECT_EQ(f.terminations, 1);
    // The agent is left running for the helper's swap.
    EXPECT_EQ(f.stops, 0);
    // The installed bundle is still 1.0.0 because the swap is left to the helper, which here only
    // exits.
    EXPECT_EQ(f.bed->installedVersion(), "1.0.0");
}

TEST(SoftwareUpdateSection, ADevelopmentBuildDownloadsButOffersNoInstall) {
    UpdateSectionFixture f({.installationTrust = false});
    f.publish("1.1.0");
    f.download();
    ASSERT_TRUE(f.section().controller().preparedUpdate().has_value());
    const auto& artifact = *f.section().controller().preparedUpdate();
    // Without an identity, the message also says where the artifact was placed, and the next line
    // shows that file exists.
    EXPECT_EQ(f.message(), "Version 1.1.0 downloaded (" + std::to_string(artifact.byteCount) +
                               " bytes). This development build cannot install it. Staged at " +
                               artifact.localURL.string() + ".");
    EXPECT_TRUE(fs::is_regular_file(artifact.localURL));
    EXPECT_FALSE(f.shown(f.section().installButton()));
    EXPECT_FALSE(f.shown(f.section().resumeButton()));
    // Not even a pending journal is offered for resuming without an identity.
    f.makePendingJournal();
    // Reopening makes a new controller read the journal: it reports the transaction as pending yet
    // shows no Resume.
    f.open();
    EXPECT_TRUE(f.section().controller().pendingTransaction());
    EXPECT_FALSE(f.shown(f.section().resumeButton()));
}

TEST(SoftwareUpdateSection, WithoutAReleaseKeyEveryCheckAndDownloadFails) {
    UpdateSectionFixture f({.releaseKey = false});
    f.publish("1.1.0");
    f.press(f.section().checkButton());
    f.runBackground();
    EXPECT_EQ(f.message(), "No valid pinned 32-byte Ed25519 update public key is configured.");
    EXPECT_FALSE(f.shown(f.section().downloadButton()));
    // prepareUpdate is called directly because Download is hidden, and press would fail on it.
    f.section().controller().prepareUpdate();
    f.runBackground();
    EXPECT_EQ(f.message(), "No valid pinned 32-byte Ed25519 update public key is configured.");
    EXPECT_FALSE(f.section().controller().preparedUpdate().has_value());
    // Zero feed requests show that the missing key stops both operations before any network
    // access.
    EXPECT_EQ(f.feed.requestCount(test::FakeUpdateFeed::kFeedPath), 0U);
}

// Resume works within the press: no background job is queued, and the helper is started and the
// application terminated at once.
TEST(SoftwareUpdateSection, APendingJournalOffersOnlyResumeWhichHandsOverWithoutStaging) {
    UpdateSectionFixture f;
    f.makePendingJournal();
    f.open();
    EXPECT_TRUE(f.shown(f.section().resumeButton()));
    EXPECT_FALSE(f.shown(f.section().installButton()));
    f.press(f.section().resumeButton());
    EXPECT_EQ(f.message(), "Resuming the recoverable update transaction\u2026");
    EXPECT_TRUE(f.backgroundJobs.empty());
    ASSERT_EQ(f.startedPrograms.size(), 1U);
    EXPECT_EQ(f.startedPrograms[0].program, f.helper());
    // The helper is started with only the --parent-pid argument pair, and the stops count stays 0.
    EXPECT_EQ(f.startedPrograms[0].arguments, (std::vector<std::string>{"--parent-pid", "4242"}));
    EXPECT_EQ(f.terminations, 1);
    EXPECT_EQ(f.stops, 0);
}

TEST(SoftwareUpdateSection, AHelperThatIsNotAPlainExecutableIsNeverStarted) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"symbolic link",
         [](const fs::path& helper) {
             // The helper becomes a symbolic link to the real script in the same folder; the link
             // must be refused even though its target is executable.
             fs::rename(helper, helper.string() + ".real");
             fs::create_symlink(helper.filename().string() + ".real", helper);
         },
         kInvalidMetadata},
        {"not executable", [](const fs::path& helper) { ::chmod(helper.c_str(), 0644); }, kInvalidMetadata},
        {"directory",
         [](const fs::path& helper) {
             // A directory with mode 0755 has execute bits set but is not a regular file.
             fs::remove(helper);
             fs::create_directory(helper);
             ::chmod(helper.c_str(), 0755);
         },
         kInvalidMetadata},
        {"missing", [](const fs::path& helper) { fs::remove(helper); }, ""},
    };
    for (const auto& c : cases) {
        UpdateSectionFixture f;
        c.spoil(f.helper());
        f.makePendingJournal();
        f.open();
        f.press(f.section().resumeButton());
        // An empty case message stands for the errno text built from the helper path, which is
        // what a missing file reports.
        const auto expected =
            c.message.empty() ? f.helper().string() + ": No such file or directory" : c.message;
        EXPECT_EQ(f.message(), expected) << c.name;
        EXPECT_TRUE(f.startedPrograms.empty()) << c.name;
        EXPECT_EQ(f.terminations, 0) << c.name;
        // After a refusal the section is idle again with Resume still offered, so the operator can
        // retry.
        f.expectIdle();
        EXPECT_TRUE(f.shown(f.section().resumeButton())) << c.name;
        // The failure stays in the section; the form's red error line is untouched.
        EXPECT_FALSE(f.errorMessage.has_value()) << c.name;
    }
}

TEST(SoftwareUpdateSection, AFailedHelperLaunchAfterStagingKeepsTheTransactionPending) {
    UpdateSectionFixture f({.staging = true});
    // The replacement startProgram throws an EAGAIN error to make the launch fail; open() follows
    // so the new form uses this environment.
    f.softwareUpdates.startProgram = [](const fs::path&, const std::vector<std::string>&) {
        throw SystemError::fromErrno(EAGAIN, "Could not start the update helper");
    };
    f.open();
    f.publish("1.1.0");
    f.download();
    f.press(f.section().installButton());
    f.runBackground();
    // The section shows the thrown error's own description as the message.
    EXPECT_EQ(f.message(), SystemError::fromErrno(EAGAIN, "Could not start the update helper").localizedDescription());
    EXPECT_EQ(f.terminations, 0);
    f.expectIdle();
    // The journal written by staging survives the failed launch, so the transaction stays pending
    // and nothing was terminated.
    EXPECT_TRUE(f.section().controller().pendingTransaction());
    EXPECT_TRUE(fs::exists(f.journal()));
    // The artifact is still held: Install stays offered, and the installer refuses a second stage.
    f.press(f.section().installButton());
    f.runBackground();
    // A second install is refused by the installer with the pending-transaction message, and the
    // installed version stays 1.0.0.
    EXPECT_EQ(f.message(), kPending);
    EXPECT_TRUE(f.section().controller().pendingTransaction());
    EXPECT_EQ(f.bed->installedVersion(), "1.0.0");
    // Shown again, the form offers the resume path.
    f.open();
    EXPECT_TRUE(f.shown(f.section().resumeButton()));
    EXPECT_FALSE(f.shown(f.section().installButton()));
}

TEST(SoftwareUpdateSection, AResultArrivingAfterTheFormClosedIsDropped) {
    UpdateSectionFixture f;
    f.publish("1.1.0");
    f.press(f.section().checkButton());
    // The form is destroyed while its check is still queued; the background run afterwards must
    // not reach the deleted widgets.
    f.view.reset();
    f.runBackground();
    // One request shows that the check ran and only its result was dropped.
    EXPECT_EQ(f.feed.requestCount(test::FakeUpdateFeed::kFeedPath), 1U);
}

// An archived transaction of the update state directory, as perform leaves it.
void archive(const UpdateSectionFixture& f, const std::string& transactionID, NativeUpdateInstallPhase phase,
             std::int64_t createdAt, std::optional<std::string> lastError) {
    NativeUpdateInstallJournal journal;
    journal.transactionID = transactionID;
    journal.phase = phase;
    journal.destinationPath = f.softwareUpdates.bundleDirectory.string();
    journal.baselineVersion = "1.0.0";
    journal.targetVersion = "1.1.0";
    // Sixty-four characters is the length of a SHA-256 digest written in hex.
    journal.artifactSHA256 = std::string(64, 'a');
    journal.observedLedgerSequence = 1;
    journal.createdAtUnixSeconds = createdAt;
    journal.lastError = std::move(lastError);
    const auto history = f.softwareUpdates.stateDirectory / "history";
    fs::create_directories(history);
    fs::permissions(history, fs::perms::owner_all);
    // The archive file name joins the transaction id and the phase's raw value with a hyphen.
    journal.write(history / (transactionID + "-" + std::string(rawValue(phase)) + ".json"));
}

TEST(SoftwareUpdateSection, ARolledBackReleaseIsReportedOnceWithItsCause) {
    const std::string healthCheck = "The newly installed app failed its bounded launch health check.";
    const std::string failed = "Version 1.1.0 could not be installed: " + healthCheck;
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, NativeUpdateInstallPhase, std::int64_t>> archives;
        std::optional<std::string> message;
    };
    // In both mixed cases the archive that is later by createdAt, and also later in writing order,
    // decides the outcome. A commit at 300 hides the rollback at 200, while a rollback at 200
    // after a commit at 100 is reported.
    const std::vector<Case> cases = {
        {"nothing archived", {}, std::nullopt},
        {"rolled back", {{"1b9c7c36-1a1e-4c1f-9d1e-0a1b2c3d4e5f", NativeUpdateInstallPhase::rolledBack, 200}}, failed},
        {"rolled back, then a later release committed",
         {{"1b9c7c36-1a1e-4c1f-9d1e-0a1b2c3d4e5f", NativeUpdateInstallPhase::rolledBack, 200},
          {"2b9c7c36-1a1e-4c1f-9d1e-0a1b2c3d4e5f", NativeUpdateInstallPhase::committed, 300}},
         std::nullopt},
        {"committed, then a later release rolled back",
         {{"2b9c7c36-1a1e-4c1f-9d1e-0a1b2c3d4e5f", NativeUpdateInstallPhase::committed, 100},
          {"1b9c7c36-1a1e-4c1f-9d1e-0a1b2c3d4e5f", NativeUpdateInstallPhase::rolledBack, 200}},
         failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateSectionFixture f;
        for (const auto& [identifier, phase, createdAt] : c.archives) {
            // Only rolled-back archives carry a lastError, and the message quotes it after the
            // version.
            archive(f, identifier, phase, createdAt,
                    phase == NativeUpdateInstallPhase::rolledBack ? std::optional(healthCheck) : std::nullopt);
        }
        f.open();
        EXPECT_EQ(f.message(), c.message);
        EXPECT_EQ(f.shown(f.section().messageLabel()), c.message.has_value());
        EXPECT_EQ(text(f.section().messageLabel()), c.message.value_or(""));
        // Seen once: the form shown again says nothing more about it.
        f.open();
        // The second open shows no message, so a rollback is reported only on the first open after
        // it was archived.
        EXPECT_EQ(f.message(), std::nullopt);
    }
}

TEST(SoftwareUpdateSection, AButtonThatComesOrGoesMovesNoOther) {
    UpdateSectionFixture f;
    f.publish("1.1.0");
    f.download();
    ASSERT_TRUE(f.shown(f.section().installButton()));
    ASSERT_TRUE(f.shown(f.section().downloadButton()));
    // Processing events lets the layout settle, so the captured geometries are final.
    QApplication::processEvents();
    const auto check = f.section().checkButton()->geometry();
    const auto download = f.section().downloadButton()->geometry();
    const auto install = f.section().installButton()->geometry();

    // A check that fails hides Download; Install stays where it was, so a click aimed at Download
    // lands on nothing.
    auto config = f.section().controller().channelConfig();
    config.feedURL = "https://127.0.0.1:9/unreachable.json";
    f.section().controller().setChannelConfig(config);
    f.press(f.section().checkButton());
    f.runBackground();
    QApplication::processEvents();
    ASSERT_FALSE(f.shown(f.section().downloadButton()));
    ASSERT_TRUE(f.shown(f.section().installButton()));
    // Install keeps its exact place and does not overlap where Download was, and Check does not
    // move either.
    EXPECT_EQ(f.section().installButton()->geometry(), install);
    EXPECT_FALSE(f.section().installButton()->geometry().intersects(download));
    EXPECT_EQ(f.section().checkButton()->geometry(), check);

    const std::filesystem::path folder = test::artifactsDir();
    std::filesystem::create_directories(folder);
    // A picture of the section after the failed check is saved to the test artifacts folder, and
    // the save must succeed.
    EXPECT_TRUE(f.section().grab().save(QString::fromStdString((folder / "software-update-after-failed-check.png").string())));
}

}  // namespace
}  // namespace vintrel
