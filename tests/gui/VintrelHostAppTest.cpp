#include <QAbstractButton>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/BackgroundJobs.h"
#include "app/BrowserControlWiring.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/DashboardWindow.h"
#include "app/HostSettingsWindow.h"
#include "app/HostPanelWidget.h"
#include "app/HostSettingsPresentation.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "app/VintrelHostApp.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/connectivity/KeychainError.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/AgentProcessRecord.h"
#include "core/update/UpdateChannelConfigStore.h"
#include "core/platform/ChildProcess.h"
#include "core/hosting/ThermalPressureMonitor.h"
#include "core/platform/Base64.h"
#include "core/platform/FileUserDefaults.h"
#include "core/platform/LibsecretSecretStore.h"
#include "support/BlockingSecretStore.h"
#include "support/InMemorySecretStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualMainQueue.h"
#include "support/PrivateBus.h"
#include "support/ProcessSweep.h"
#include "support/UpdateBundleFixture.h"  // ScopedEnvironment
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

const std::string kFakeAgent = test::fixtureProgram("fake-agent").string();

// The application on fakes: in-memory defaults and keyring, no thermal zones, a fake agent
// that reports the signals it received, and a control plane that answers from the test.
struct HostAppFixture {
    test::ManualMainQueue queue;
    test::TemporaryDirectory folder;
    std::shared_ptr<test::InMemoryUserDefaults> defaults = std::make_shared<test::InMemoryUserDefaults>();
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    std::shared_ptr<KeychainDeviceTokenStore> tokens =
        std::make_shared<KeychainDeviceTokenStore>(KeychainDeviceTokenStore::kDefaultService, secrets);
    std::vector<QUrl> opened;
    bool browserOpens = true;  // what opening a URL answers
    std::vector<std::string> claims;
    std::unique_ptr<VintrelHostApp> app;

    std::filesystem::path report() const { return folder / "report.json"; }

    // adjust changes the services before the application starts; with awaitToken the fixture
    // waits for the start-up read of the keyring.
    explicit HostAppFixture(const std::string& storedToken = "",
                            const std::function<void(HostAppFixture&, VintrelHostApp::Services&)>& adjust = {},
                            bool awaitToken = true) {
        AgentConfiguration configuration;
        configuration.executablePath = kFakeAgent;
        configuration.arguments = {"--report", report().string()};
        configuration.pauseOnBattery = false;
        configuration.pauseOnThermalPressure = false;
        AgentConfigurationStore().save(configuration, *defaults);
        if (!storedToken.empty()) {
            tokens->save(storedToken);
        }

        VintrelHostApp::Services services;
        services.userDefaults = defaults;
        services.secrets = secrets;
        services.supervisor.thermalMonitor = std::make_shared<ThermalPressureMonitor>(queue, folder / "no-thermal");
        services.supervisor.benchmarkRoot = folder / "benchmarks";
        services.supervisor.agentRecordFile = folder / "agent-process.json";
        services.supervisor.agentKeeper = test::agentKeeper();
        services.supervisor.isOnBattery = [] { return false; };
        services.supervisor.isUserActivelyUsingMac = [] { return true; };
        services.supervisor.chipBrandString = [] { return std::string("Test CPU"); };
        services.storageSnapshot = [] {
            return HostStorageCapacitySnapshot::fromByteCounts(std::uint64_t{500} << 30, std::uint64_t{200} << 30);
        };
        services.openURL = [this](const QUrl& url) {
            opened.push_back(url);
            return browserOpens;
        };
        services.redirectFolder = folder.path();
        services.fetchEarnings = [](const std::string&, const std::string&) { return EarningsFigure{"$1.00", "Acme"}; };
        services.claimPairingCode = [this](const std::string&, const std::string& code) {
            claims.push_back(code);
            return std::string("vt_device_paired");
        };
        services.runInBackground = [](std::function<void()> job) { job(); };
        if (adjust) adjust(*this, services);
        app = std::make_unique<VintrelHostApp>(queue, services);
        if (awaitToken) waitFor([&] { return !app->deviceTokenLoading(); });
    }

    ~HostAppFixture() {
        if (app && app->supervisor().state().value != AgentSupervisor::State::Case::stopped) {
            app->supervisor().stop();
            waitFor([&] { return app->supervisor().state().value == AgentSupervisor::State::Case::stopped ||
                                 app->supervisor().state().value == AgentSupervisor::State::Case::failed; });
        }
    }

    bool waitFor(const std::function<bool()>& done) { return queue.runUntil(done, 10s); }

    int signalsSeen(const char* name) const {
        std::ifstream in(report());
        if (!in) return -1;
        try {
            return nlohmann::json::parse(in).value(name, -1);
        } catch (const std::exception&) {
            return -1;
        }
    }

    LocalHostControlActionResult act(LocalHostControlAction action) {
        std::optional<LocalHostControlActionResult> result;
        app->browserControl().actionHandler()(std::move(action), [&](LocalHostControlActionResult r) { result = r; });
        waitFor([&] { return result.has_value(); });
        return result.value_or(LocalHostControlActionResult{false, "no reply"});
    }

    LocalHostControlSnapshot snapshot() {
        std::optional<LocalHostControlSnapshot> result;
        app->browserControl().snapshotProvider()([&](LocalHostControlStatusAnswer a) { result = a.snapshot(); });
        waitFor([&] { return result.has_value(); });
        return result.value_or(LocalHostControlSnapshot{});
    }
};

// A keyring that stops answering on request, holding stored (no item when it is empty).
std::shared_ptr<test::BlockingSecretStore> blockingKeyring(const std::string& stored) {
    auto keyring = std::make_shared<test::BlockingSecretStore>();
    if (!stored.empty()) {
        keyring->items().put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                             Bytes(stored.begin(), stored.end()));
    }
    return keyring;
}

// The application on keyring, read by its own background jobs (on threads of their own).
std::function<void(HostAppFixture&, VintrelHostApp::Services&)> readingThrough(
    std::shared_ptr<test::BlockingSecretStore> keyring) {
    return [keyring](HostAppFixture&, VintrelHostApp::Services& services) {
        services.secrets = keyring;
        services.runInBackground = nullptr;
    };
}

// The Start of each window, by name: the dashboard's, the tray panel's and the advanced settings'.
std::vector<std::pair<const char*, std::function<void(HostAppFixture&)>>> windowStarts() {
    return {
        {"the dashboard's Start", [](HostAppFixture& f) { f.app->window().playPauseButton()->click(); }},
        {"the tray panel's Start", [](HostAppFixture& f) { f.app->panel().primaryButton()->click(); }},
        {"the settings' Start",
         [](HostAppFixture& f) {
             f.app->settingsWindow().presentAdvanced();
             f.app->settingsWindow().advancedView()->startButton()->click();
         }},
    };
}

// Every Start (the dashboard's, the tray panel's, the settings', which saves first) reads the
// keyring first, also when pressed while the start-up read is still pending, and refuses with what
// the credential lacks: the keyring's own failure while it does not answer, that this computer is
// not paired when it answered with no item; with a device token stored, the agent starts.
TEST(VintrelHostApp, EveryStartReadsFirstAndRefusesWithTheCredentialsOwnSentence) {
    const std::string locked = KeychainError::status(kSecretKeyringLocked).localizedDescription();
    const std::string notPaired = "Pair this computer before starting the host.";
    const std::string kept = "vt_device_kept";
    struct Situation {
        const char* name;
        std::string stored;                   // the token in the keyring; empty: no item
        bool firstReadPending;                // Start is pressed before the start-up read answers
        std::optional<int> failure;           // how the keyring fails every call
        std::optional<std::string> refusal;  // none: the agent starts
    };
    const std::vector<Situation> situations = {
        {"no item, the first read pending", "", true, std::nullopt, notPaired},
        {"no item", "", false, std::nullopt, notPaired},
        {"a token, the first read pending", kept, true, std::nullopt, std::nullopt},
        {"locked, the first read pending", kept, true, kSecretKeyringLocked, locked},
        {"locked", kept, false, kSecretKeyringLocked, locked},
    };
    const auto starts = windowStarts();
    for (const auto& situation : situations) {
        for (const auto& [startName, start] : starts) {
            SCOPED_TRACE(std::string(situation.name) + ", " + startName);
            const auto keyring = blockingKeyring(situation.stored);
            keyring->items().setFailureStatus(situation.failure);
            if (situation.firstReadPending) keyring->block();
            HostAppFixture f("", readingThrough(keyring), !situation.firstReadPending);
            if (situation.firstReadPending) {
                ASSERT_TRUE(keyring->waitForCaller());
                ASSERT_TRUE(f.app->deviceTokenLoading());
            }
            f.app->setErrorMessage(std::nullopt);  // what the start-up read said, if it answered
            start(f);
            f.queue.runPending();
            if (situation.firstReadPending) {
                EXPECT_EQ(f.app->errorMessage(), std::nullopt);  // nothing is judged before the keyring answers
                keyring->release();
            }
            if (situation.refusal) {
                // The start-up read may say the same before the Start's own read has answered: the
                // refusal is complete once the Start has also given up its announcement.
                EXPECT_TRUE(f.waitFor([&] {
                    return f.app->errorMessage() == situation.refusal &&
                           f.app->supervisor().state().value == AgentSupervisor::State::Case::stopped;
                })) << f.app->errorMessage().value_or("<none>");
                EXPECT_EQ(f.app->window().errorLabel()->text().toStdString(), *situation.refusal);
            } else {
                EXPECT_TRUE(f.waitFor(
                    [&] { return f.app->supervisor().state().value == AgentSupervisor::State::Case::online; }))
                    << f.app->errorMessage().value_or("<none>");
                EXPECT_EQ(f.app->errorMessage(), std::nullopt);
            }
        }
    }
}

// The main window is built when first asked for (a host in the tray may never open it): built
// after the state changed, it shows that state, not a blank one, and follows it from then on.
TEST(VintrelHostApp, TheMainWindowBuiltLateShowsTheStateReachedBefore) {
    HostAppFixture f("vt_device_test");
    f.app->panel().primaryButton()->click();
    f.queue.runPending();  // the start follows the keyring's read
    ASSERT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::online);
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));  // the agent is up
    f.app->setErrorMessage(std::string("The keyring is locked"));

    DashboardWindow& window = f.app->window();
    EXPECT_EQ(window.statusLabel()->text().toStdString(), "Online");
    EXPECT_EQ(window.playPauseButton()->accessibleName().toStdString(), "Pause accepting jobs");
    EXPECT_TRUE(window.errorLabel()->isVisibleTo(&window));
    EXPECT_EQ(window.errorLabel()->text().toStdString(), "The keyring is locked");
    EXPECT_EQ(window.earningsLabel()->text().toStdString(), "Earnings unavailable");

    window.playPauseButton()->click();
    EXPECT_EQ(window.statusLabel()->text().toStdString(), "Paused (by you)");
    f.app->setErrorMessage(std::nullopt);
    EXPECT_FALSE(window.errorLabel()->isVisibleTo(&window));
}

TEST(VintrelHostApp, TheDashboardButtonStartsTheAgentAndPausesIt) {
    HostAppFixture f("vt_device_test");
    auto* button = f.app->window().playPauseButton();
    EXPECT_EQ(button->accessibleName().toStdString(), "Start host");
    button->click();
    f.queue.runPending();  // the start follows the keyring's read
    ASSERT_FALSE(f.app->errorMessage().has_value()) << *f.app->errorMessage();
    EXPECT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::online);
    EXPECT_EQ(f.app->panel().statusLabel()->text().toStdString(), "Online");
    EXPECT_EQ(button->accessibleName().toStdString(), "Pause accepting jobs");
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));  // the agent is up

    button->click();
    EXPECT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::paused);
    EXPECT_EQ(f.app->window().statusLabel()->text().toStdString(), "Paused (by you)");
    EXPECT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 1; }));

    f.app->supervisor().stop();
    EXPECT_TRUE(f.waitFor([&] { return f.app->supervisor().state().value == AgentSupervisor::State::Case::stopped; }));
    EXPECT_EQ(f.app->panel().statusLabel()->text().toStdString(), "Offline");
}

TEST(VintrelHostApp, TheBrowserPageDrivesTheSameSupervisor) {
    HostAppFixture f;
    auto snapshot = f.snapshot();
    EXPECT_EQ(snapshot.state, "stopped");
    EXPECT_FALSE(snapshot.paired);
    EXPECT_FALSE(snapshot.canStart);
    EXPECT_EQ(f.act(LocalHostControlAction::start()).message, "Pair this computer before starting the host.");

    std::vector<std::string> notified;
    QObject::connect(f.app.get(), &VintrelHostApp::vintrelDeviceTokenChanged,
                     [&](const QString& token) { notified.push_back(token.toStdString()); });
    const auto paired = f.act(LocalHostControlAction::pair("vt_pair_code"));
    EXPECT_EQ(paired, (LocalHostControlActionResult{true, "This computer is paired."}));
    EXPECT_EQ(f.claims, std::vector<std::string>{"vt_pair_code"});
    EXPECT_EQ(f.tokens->load(), "vt_device_paired");
    EXPECT_EQ(notified, std::vector<std::string>{"vt_device_paired"});
    EXPECT_EQ(f.app->deviceToken(), "vt_device_paired");

    snapshot = f.snapshot();
    EXPECT_TRUE(snapshot.paired);
    EXPECT_TRUE(snapshot.canStart);
    EXPECT_EQ(f.act(LocalHostControlAction::start()), (LocalHostControlActionResult{true, "Host started."}));
    EXPECT_EQ(f.app->panel().statusLabel()->text().toStdString(), "Online");
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));
    EXPECT_EQ(f.act(LocalHostControlAction::togglePause()), (LocalHostControlActionResult{true, "Host paused."}));
    // Signals of one kind do not queue: let the agent take the first before sending the second.
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 1; }));
    snapshot = f.snapshot();
    EXPECT_TRUE(snapshot.paused);
    EXPECT_TRUE(snapshot.activePauseReasons.empty());
    EXPECT_EQ(f.act(LocalHostControlAction::togglePause()), (LocalHostControlActionResult{true, "Host resumed."}));
    EXPECT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 2; }));
    EXPECT_EQ(f.act(LocalHostControlAction::stop()), (LocalHostControlActionResult{true, "Host is draining and stopping."}));
    EXPECT_TRUE(f.waitFor([&] { return f.app->supervisor().state().value == AgentSupervisor::State::Case::stopped; }));
    EXPECT_EQ(f.signalsSeen("SIGTERM"), 1);
    EXPECT_EQ(f.act(LocalHostControlAction::rerunBenchmarks(std::nullopt)).message,
              "Start the host before re-running the benchmark.");
}

TEST(VintrelHostApp, OpenBrowserControlOpensThePrivatePageNeverTheTokenedAddress) {
    HostAppFixture f;
    ASSERT_TRUE(f.waitFor([&] { return f.app->browserURL().has_value(); }));
    const std::string url = *f.app->browserURL();
    f.app->panel().browserButton()->click();
    f.queue.runPending();  // the browser is opened in the background
    ASSERT_EQ(f.opened.size(), 1u);
    const QUrl opened = f.opened.front();
    EXPECT_TRUE(opened.isLocalFile());
    const std::string token = url.substr(url.find("#token=") + 7);
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(opened.toString().contains(QString::fromStdString(token)));
    const auto page = std::filesystem::path(opened.toLocalFile().toStdString());
    std::ifstream in(page);
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_NE(html.str().find(url), std::string::npos);
    EXPECT_EQ(f.app->errorMessage(), std::nullopt);

    // No browser would start (one that refuses to run as root): the operator reads so, and where
    // the private page is, never the token.
    f.browserOpens = false;
    f.app->panel().browserButton()->click();
    f.queue.runPending();
    const std::string expected =
        "Could not open a browser for the browser control. Open this private page in a browser: " + page.string();
    EXPECT_EQ(f.app->errorMessage(), expected);
    EXPECT_EQ(f.app->window().errorLabel()->text().toStdString(), expected);
    EXPECT_EQ(f.app->errorMessage().value_or("").find(token), std::string::npos);

    f.app.reset();  // the page goes with the application
    EXPECT_FALSE(std::filesystem::exists(page));
}

TEST(VintrelHostApp, WithoutATrayTheMainWindowShowsAtStartAndCarriesTheMenu) {
    HostAppFixture f("vt_device_test");  // the offscreen platform has no system tray
    ASSERT_EQ(f.app->tray(), nullptr);
    f.app->present();
    EXPECT_TRUE(f.app->window().isVisible());
    EXPECT_EQ(f.app->window().windowTitle().toStdString(), "Vintrel Host");

    // The tray menu's actions move to the window's context menu.
    std::vector<std::string> titles;
    for (QAction* action : f.app->window().actions()) titles.push_back(action->text().toStdString());
    EXPECT_EQ(f.app->window().contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(titles, (std::vector<std::string>{"Open Browser Control", "Host Settings\u2026", "Quit Vintrel"}));
    ASSERT_TRUE(f.waitFor([&] { return f.app->browserURL().has_value(); }));
    f.app->window().actions().front()->trigger();
    EXPECT_EQ(f.opened.size(), 1u);

    // Closing the only window quits, which stops the agent, instead of leaving it unreachable.
    f.app->window().playPauseButton()->click();
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGTERM") == 0; }));
    f.app->window().close();
    EXPECT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGTERM") == 1; }));
}

// A keyring that was locked at start-up is not "no token": its error shows, and the operator's
// next action (Start, or the page's poll) reads the token again.
TEST(VintrelHostApp, AKeyringLockedAtStartUpShowsItsErrorAndIsReadAgainWhenTheOperatorActs) {
    const std::string locked = KeychainError::status(kSecretKeyringLocked).localizedDescription();
    struct Case {
        const char* name;
        std::function<void(HostAppFixture&)> act;
        bool startsTheAgent;
    };
    const std::vector<Case> cases = {
        {"Start on the dashboard", [](HostAppFixture& f) { f.app->window().playPauseButton()->click(); }, true},
        {"the page's poll", [](HostAppFixture& f) { f.snapshot(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostAppFixture f("vt_device_locked", [](HostAppFixture& fixture, VintrelHostApp::Services&) {
            fixture.secrets->setFailureStatus(kSecretKeyringLocked);
        });
        EXPECT_EQ(f.app->deviceToken(), "");
        EXPECT_EQ(f.app->errorMessage(), locked);
        EXPECT_EQ(f.app->window().errorLabel()->text().toStdString(), locked);

        // Still locked: acting shows the keyring's error again and starts nothing.
        c.act(f);
        f.queue.runPending();
        EXPECT_EQ(f.app->errorMessage(), locked);
        EXPECT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::stopped);

        f.secrets->setFailureStatus(std::nullopt);  // the operator unlocked the keyring
        c.act(f);
        ASSERT_TRUE(f.waitFor([&] { return f.app->deviceToken() == "vt_device_locked"; }));
        EXPECT_FALSE(f.app->errorMessage().has_value());
        const auto expected =
            c.startsTheAgent ? AgentSupervisor::State::Case::online : AgentSupervisor::State::Case::stopped;
        EXPECT_EQ(f.app->supervisor().state().value, expected);
    }
}

// What the dashboard and the advanced settings say while the keyring cannot be read, and that both
// follow the keyring once it answers again (here through the page's polling).
TEST(VintrelHostApp, TheDashboardAndTheSettingsSayWhatTheKeyringSaidAndRecover) {
    struct Case {
        const char* name;
        int failure;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"locked", kSecretKeyringLocked, "The keyring is locked. Unlock it to use this computer's pairing."},
        {"not answering", kSecretNotResponding,
         "The keyring is not answering. The pairing shows here once it answers again."},
        {"no service", kSecretNoService,
         "No keyring service is running in this session, so the pairing cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostAppFixture f("vt_device_kept", [&](HostAppFixture& fixture, VintrelHostApp::Services&) {
            fixture.secrets->setFailureStatus(c.failure);
        });
        DashboardWindow& window = f.app->window();
        f.app->settingsWindow().presentAdvanced();
        AdvancedHostSettingsView* advanced = f.app->settingsWindow().advancedView();
        ASSERT_NE(advanced, nullptr);
        EXPECT_TRUE(window.keyringLabel()->isVisibleTo(&window));
        EXPECT_EQ(window.keyringLabel()->text().toStdString(), c.sentence);
        EXPECT_EQ(advanced->credentialLabel()->text().toStdString(), c.sentence);
        EXPECT_EQ(window.earningsLabel()->text().toStdString(), "Earnings unavailable");  // no invitation to pair
        const auto status = f.snapshot();
        EXPECT_FALSE(status.paired);
        EXPECT_NE(status.keyring, KeyringState::notPaired);

        f.secrets->setFailureStatus(std::nullopt);  // the keyring answers again
        ASSERT_TRUE(f.waitFor([&] {
            f.snapshot();
            return f.app->keyringState() == KeyringState::paired;
        }));
        EXPECT_FALSE(window.keyringLabel()->isVisibleTo(&window));
        EXPECT_EQ(advanced->credentialLabel()->text().toStdString(), "Paired");
        EXPECT_TRUE(f.snapshot().paired);
        EXPECT_EQ(f.app->deviceToken(), "vt_device_kept");
    }

    // A keyring that answered that no item is stored is the one case of "Not paired yet.".
    HostAppFixture f;
    EXPECT_EQ(f.app->window().keyringLabel()->text().toStdString(), "Not paired yet.");
    EXPECT_EQ(f.app->window().earningsLabel()->text().toStdString(), "Pair this computer in Settings to see earnings");
    f.app->settingsWindow().presentAdvanced();
    EXPECT_EQ(f.app->settingsWindow().advancedView()->credentialLabel()->text().toStdString(), "Not paired");
}

// The credential as the keyring changes under a running host: whatever changed it, the page's
// status, the dashboard's keyring line, the settings' credential row, the earnings and every Start
// (the dashboard's, the page's, the settings') take the same credential, and Save writes back no
// token the keyring has replaced.
TEST(VintrelHostApp, EveryViewAndEveryStartFollowTheCredentialAsTheKeyringChanges) {
    const std::string first = "vt_device_first";
    const std::string second = "vt_device_second";
    const std::string prompt = "Pair this computer in Settings to see earnings";
    const std::string unavailable = "Earnings unavailable";
    struct Case {
        const char* name;
        bool storedAtStart;                           // the host starts with the first token stored
        std::function<void(HostAppFixture&)> change;  // what another program does meanwhile
        KeyringState state;
        std::string settingsRow;
        std::optional<std::string> earningsText;  // the block's text while not paired
        std::optional<std::string> startsWith;    // the token every Start gives the agent; none: refused
        std::optional<Bytes> keyringAfter;        // the item once the keyring answers again
    };
    const auto put = [](const Bytes& bytes) {
        return [bytes](HostAppFixture& f) {
            f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount, bytes);
        };
    };
    const auto fail = [](int status) { return [status](HostAppFixture& f) { f.secrets->setFailureStatus(status); }; };
    const Bytes secondBytes(second.begin(), second.end());
    const Bytes firstBytes(first.begin(), first.end());
    const Bytes otherBytes{'s', 'k', '_', 'o', 't', 'h', 'e', 'r'};
    const Bytes notText{0xFF, 0xFE};
    const std::vector<Case> cases = {
        {"stored", false, put(secondBytes), KeyringState::paired, "Paired", std::nullopt, second, secondBytes},
        {"replaced", true, put(secondBytes), KeyringState::paired, "Paired", std::nullopt, second, secondBytes},
        {"removed", true,
         [](HostAppFixture& f) {
             f.secrets->clear(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount);
         },
         KeyringState::notPaired, "Not paired", prompt, std::nullopt, std::nullopt},
        {"not a device token", true, put(otherBytes), KeyringState::notDeviceToken, "Paired", prompt, std::nullopt,
         otherBytes},
        {"not UTF-8", true, put(notText), KeyringState::notText, keyringStateSentence(KeyringState::notText), prompt,
         std::nullopt, notText},
        {"locked", true, fail(kSecretKeyringLocked), KeyringState::locked, keyringStateSentence(KeyringState::locked),
         unavailable, std::nullopt, firstBytes},
        {"not answering", true, fail(kSecretNotResponding), KeyringState::notAnswering,
         keyringStateSentence(KeyringState::notAnswering), unavailable, std::nullopt, firstBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostAppFixture f(c.storedAtStart ? first : "");
        f.app->settingsWindow().presentAdvanced();
        AdvancedHostSettingsView* advanced = f.app->settingsWindow().advancedView();
        DashboardWindow& window = f.app->window();
        ASSERT_EQ(f.app->deviceToken(), c.storedAtStart ? first : "");

        c.change(f);
        // The page polls: once the rest after the last read has passed, a status request reads again.
        f.queue.advance(BrowserControlWiring::kPairedRefreshRest);
        f.snapshot();
        f.queue.runPending();
        const auto status = f.snapshot();
        EXPECT_EQ(status.keyring, c.state);
        EXPECT_EQ(status.paired, c.state == KeyringState::paired);
        EXPECT_EQ(f.app->keyringState(), c.state);
        const auto line = dashboardKeyringLine(c.state);
        EXPECT_EQ(window.keyringLabel()->isVisibleTo(&window), line.has_value());
        if (line) {
            EXPECT_EQ(window.keyringLabel()->text().toStdString(), *line);
        }
        EXPECT_EQ(advanced->credentialLabel()->text().toStdString(), c.settingsRow);
        EXPECT_EQ(f.app->earnings().deviceToken(), c.state == KeyringState::paired ? f.app->deviceToken() : "");
        if (c.earningsText) {
            EXPECT_EQ(window.earningsLabel()->text().toStdString(), *c.earningsText);
        }

        // Save in the settings: nothing the keyring holds is written over.
        advanced->saveButton()->click();
        f.queue.runPending();

        // Each Start either runs the agent with the credential's token or is refused.
        const std::vector<std::pair<const char*, std::function<void()>>> starts = {
            {"the dashboard's Start", [&] { window.playPauseButton()->click(); }},
            {"the page's Start", [&] { f.act(LocalHostControlAction::start()); }},
            {"the settings' Start", [&] { advanced->startButton()->click(); }},
        };
        for (const auto& [startName, start] : starts) {
            SCOPED_TRACE(startName);
            std::filesystem::remove(f.report());
            f.app->setErrorMessage(std::nullopt);
            start();
            f.queue.runPending();
            if (!c.startsWith) {
                EXPECT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::stopped);
                continue;
            }
            ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));  // the agent is up
            std::ifstream report(f.report());
            EXPECT_EQ(nlohmann::json::parse(report)["env"].value("VINTREL_DEVICE_TOKEN", ""), *c.startsWith);
            f.app->supervisor().stop();
            ASSERT_TRUE(
                f.waitFor([&] { return f.app->supervisor().state().value == AgentSupervisor::State::Case::stopped; }));
        }

        f.secrets->setFailureStatus(std::nullopt);
        EXPECT_EQ(f.secrets->item(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount),
                  c.keyringAfter);
    }
}

// The keyring sends no change signal when another program replaces only a token's value: with no
// read in between, each Start of the window still runs the agent with the replacing token, and
// Starts pressed together, from every origin, launch one agent.
TEST(VintrelHostApp, EveryStartReadsTheKeyringFirst) {
    const std::string first = "vt_device_first";
    const std::string second = "vt_device_second";
    auto starts = windowStarts();
    starts.emplace_back("the page's Start", [](HostAppFixture& f) { f.act(LocalHostControlAction::start()); });
    const auto replaceInPlace = [&](HostAppFixture& f) {
        f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                       Bytes(second.begin(), second.end()));
    };
    const auto agentToken = [](HostAppFixture& f) {
        std::ifstream report(f.report());
        return nlohmann::json::parse(report)["env"].value("VINTREL_DEVICE_TOKEN", "");
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        HostAppFixture f(first);
        ASSERT_EQ(f.app->deviceToken(), first);
        replaceInPlace(f);
        start(f);
        f.queue.runPending();
        ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));  // the agent is up
        EXPECT_EQ(agentToken(f), second);
        EXPECT_EQ(f.app->deviceToken(), second);
        EXPECT_EQ(f.app->errorMessage(), std::nullopt);
    }

    // Every Start pressed before any read answers: one agent, with the replacing token.
    HostAppFixture f(first);
    test::ProcessSweep agents(f.report().string());
    replaceInPlace(f);
    for (const auto& [name, start] : starts) start(f);
    f.queue.runPending();  // every read answers, and every start follows its own
    ASSERT_TRUE(f.waitFor([&] { return f.signalsSeen("SIGUSR1") == 0; }));
    EXPECT_EQ(test::liveProcessesWithArgument(f.report().string()).size(), 2u);  // the agent and its keeper
    EXPECT_EQ(agentToken(f), second);
}

// A stopped keyring holds up nothing on the main thread: each keyring step of the window
// (forgetting, a start, which reads the token first) runs in the background
// while the window shows its progress and keeps handling events, and its outcome arrives once the
// keyring answers, be it the step's success or the keyring's failure.
TEST(VintrelHostApp, TheWindowStaysResponsiveWhileTheKeyringDoesNotAnswer) {
    const std::string notAnswering = KeychainError::status(kSecretNotResponding).localizedDescription();
    const auto advanced = [](HostAppFixture& f) { return f.app->settingsWindow().advancedView(); };
    const auto state = [](HostAppFixture& f) { return f.app->supervisor().state().value; };
    struct Case {
        const char* name;
        bool blockedFromStartUp;     // the start-up read of the token is the one waiting
        std::optional<int> answer;   // what the keyring answers at last (nothing: it works again)
        std::function<void(HostAppFixture&)> act;
        std::function<bool(HostAppFixture&)> progressShown;
        std::function<bool(HostAppFixture&)> outcome;
    };
    const auto openAdvanced = [](HostAppFixture& f) { f.app->settingsWindow().presentAdvanced(); };
    const auto forgetting = [=](HostAppFixture& f) {
        return advanced(f)->pairingProgress()->isVisibleTo(advanced(f)) && !advanced(f)->forgetButton()->isEnabled();
    };
    const std::vector<Case> cases = {
        {"Forget local credential", false, std::nullopt,
         [=](HostAppFixture& f) {
             openAdvanced(f);
             advanced(f)->forgetButton()->click();
         },
         forgetting,
         [=](HostAppFixture& f) {
             return f.app->deviceToken().empty() && advanced(f)->pairingMessage() == host_settings::kForgetMessage;
         }},
        {"Forget against a keyring that never answers", false, kSecretNotResponding,
         [=](HostAppFixture& f) {
             openAdvanced(f);
             advanced(f)->forgetButton()->click();
         },
         forgetting,
         [=](HostAppFixture& f) {
             // The credential row says what the keyring did rather than a green "Paired".
             return f.app->errorMessage() == notAnswering && f.app->deviceToken() == "vt_device_kept" &&
                    advanced(f)->forgetButton()->isEnabled() &&
                    advanced(f)->credentialLabel()->text().toStdString() ==
                        keyringStateSentence(KeyringState::notAnswering);
         }},
        {"Start on the dashboard while the token is read", true, std::nullopt,
         [](HostAppFixture& f) { f.app->window().playPauseButton()->click(); },
         [](HostAppFixture& f) {
             return f.app->window().keyringLabel()->isVisibleTo(&f.app->window()) &&
                    f.app->window().keyringLabel()->text().toStdString() ==
                        keyringStateSentence(KeyringState::reading);
         },
         [=](HostAppFixture& f) { return state(f) == AgentSupervisor::State::Case::online; }},
        {"Start on the dashboard with the token known", false, std::nullopt,
         [](HostAppFixture& f) { f.app->window().playPauseButton()->click(); },
         // The keyring is read again first: the start shows, and no agent runs until it answers.
         [=](HostAppFixture& f) {
             return state(f) == AgentSupervisor::State::Case::starting && !f.app->supervisor().agentProcessId();
         },
         [=](HostAppFixture& f) { return state(f) == AgentSupervisor::State::Case::online; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = "vt_device_kept";
        const auto keyring = blockingKeyring(kept);
        if (c.blockedFromStartUp) keyring->block();
        HostAppFixture f("", readingThrough(keyring), !c.blockedFromStartUp);
        f.app->window().show();
        if (!c.blockedFromStartUp) {
            ASSERT_EQ(f.app->deviceToken(), kept);
            keyring->block();
        }

        // The event loop turns while a keyring call waits: a timer of its own sees the call waiting.
        // Were the call made on the main thread, no timer could run until it had ended; the
        // watchdog then ends it, so that the guard fails rather than the test hanging.
        std::atomic<bool> turnedWhileWaiting = false;
        QTimer loopTurn;
        QObject::connect(&loopTurn, &QTimer::timeout, [&] {
            if (keyring->waiting() > 0) turnedWhileWaiting = true;
        });
        loopTurn.start(1);
        std::thread watchdog([&, answer = c.answer] {
            if (keyring->waitForCaller()) test::waitUntil([&] { return turnedWhileWaiting.load(); }, 10s);
            if (!turnedWhileWaiting) keyring->release(answer);
        });
        c.act(f);  // returns while the keyring is still being asked
        EXPECT_TRUE(test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return turnedWhileWaiting.load();
            },
            30s));
        watchdog.join();
        loopTurn.stop();
        ASSERT_TRUE(keyring->waitForCaller());
        EXPECT_GT(keyring->waiting(), 0);
        f.queue.runPending();
        EXPECT_TRUE(c.progressShown(f));

        keyring->release(c.answer);
        EXPECT_TRUE(f.waitFor([&] { return c.outcome(f); }));
        EXPECT_FALSE(c.progressShown(f));
    }
}

// Every Start of the window reads the keyring first. A Stop while it waits (a stopped keyring, an
// unlock prompt) cancels that Start: the page's Stop says so, and once the keyring answers no agent
// starts and no error shows; meanwhile the window shows the start.
TEST(VintrelHostApp, AStopWhileAWindowStartWaitsForTheKeyringCancelsIt) {
    using Case = AgentSupervisor::State::Case;
    struct StartStop {
        const char* name;
        std::function<void(HostAppFixture&)> start;
        std::function<void(HostAppFixture&)> stop;
    };
    const auto pageStop = [](HostAppFixture& f) {
        EXPECT_EQ(f.act(LocalHostControlAction::stop()),
                  (LocalHostControlActionResult{true, BrowserControlWiring::kStartCancelled}));
    };
    const StartStop cases[] = {
        {"the panel's Start, the page's Stop", [](HostAppFixture& f) { f.app->panel().primaryButton()->click(); },
         pageStop},
        {"the dashboard's Start, the settings' Stop",
         [](HostAppFixture& f) { f.app->window().playPauseButton()->click(); },
         [](HostAppFixture& f) {
             f.app->settingsWindow().presentAdvanced();
             auto* stop = f.app->settingsWindow().advancedView()->stopButton();
             EXPECT_TRUE(stop->isEnabled());
             stop->click();
         }},
        {"the settings' Start, the page's Stop",
         [](HostAppFixture& f) {
             f.app->settingsWindow().presentAdvanced();
             f.app->settingsWindow().advancedView()->startButton()->click();
         },
         pageStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<test::BlockingSecretStore>();
        const std::string kept = "vt_device_kept";
        keyring->items().put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                             Bytes(kept.begin(), kept.end()));
        HostAppFixture f("", [&](HostAppFixture&, VintrelHostApp::Services& services) {
            services.secrets = keyring;
            services.runInBackground = nullptr;  // the application's own background jobs
        });
        ASSERT_EQ(f.app->deviceToken(), kept);
        keyring->block();

        c.start(f);
        ASSERT_TRUE(keyring->waitForCaller());
        f.queue.runPending();
        EXPECT_EQ(f.app->supervisor().state().value, Case::starting);
        EXPECT_EQ(f.app->panel().statusLabel()->text().toStdString(), "Connecting");
        c.stop(f);
        EXPECT_EQ(f.app->supervisor().state().value, Case::stopped);

        keyring->release();  // it answers with the token
        ASSERT_TRUE(f.waitFor([&] { return keyring->waiting() == 0 && BackgroundJobs::runningJobs() == 0; }));
        f.queue.runPending();
        EXPECT_EQ(f.app->supervisor().state().value, Case::stopped);
        EXPECT_FALSE(f.app->supervisor().agentProcessId());
        EXPECT_FALSE(std::filesystem::exists(f.report()));
        EXPECT_EQ(f.app->errorMessage(), std::nullopt);
        EXPECT_EQ(f.app->panel().statusLabel()->text().toStdString(), "Offline");
    }
}

// A settings file nested a hundred thousand deep once crashed the host at every launch, in the
// stored configuration or under any other key. Now the launch reads what it can (the defaults
// where the file is refused whole) and the window and the page come up.
TEST(VintrelHostApp, StartsOnADeeplyNestedSettingsFile) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const auto encoded = [](const std::string& text) { return base64::encode(Bytes(text.begin(), text.end())); };
    for (const std::string& fileText : {R"({"vintrel.agent.configuration.v1":{"data":")" + encoded(deep) + R"("}})",
                                        R"({"theme":{"data":"ZGFyaw=="},"other":)" + deep + "}"}) {
        SCOPED_TRACE(fileText.substr(0, 40));
        test::TemporaryDirectory settings;
        const auto file = settings / "defaults.json";
        std::ofstream(file) << fileText;
        HostAppFixture f("vt_device_deep", [&](HostAppFixture&, VintrelHostApp::Services& services) {
            services.userDefaults = std::make_shared<FileUserDefaults>(file, [](const std::string&) {});
        });
        EXPECT_EQ(f.app->deviceToken(), "vt_device_deep");
        EXPECT_EQ(f.app->configuration(), AgentConfiguration());
        const auto status = f.snapshot();
        EXPECT_EQ(status.state, "stopped");
        EXPECT_TRUE(status.paired);
    }
}

// With the keyring daemon stopped (not answering, not gone), the window comes up and the page's
// status answers at once; the token arrives once the keyring answers again.
TEST(VintrelHostApp, AKeyringThatStoppedAnsweringHoldsUpNeitherTheWindowNorThePage) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    test::PrivateBus bus(true);
    ASSERT_TRUE(bus.unlockKeyring());
    test::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // A deadline far longer than this test needs: a keyring call on the main thread would hold
    // the application up for all of it, and the token would be loaded (or failed) by then.
    auto keyring = std::make_shared<LibsecretSecretStore>(std::chrono::seconds(90));
    KeychainDeviceTokenStore(KeychainDeviceTokenStore::kDefaultService, keyring).save("vt_device_stalled");
    const pid_t daemon = bus.serviceProcess("org.freedesktop.secrets");
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    {
        HostAppFixture f(
            "",
            [&](HostAppFixture&, VintrelHostApp::Services& services) {
                services.secrets = keyring;
                services.runInBackground = nullptr;  // the application's own background jobs
            },
            false);
        f.app->present();
        EXPECT_TRUE(f.app->tray() != nullptr || f.app->window().isVisible());
        std::optional<LocalHostControlSnapshot> status;
        f.app->browserControl().snapshotProvider()([&](LocalHostControlStatusAnswer a) { status = a.snapshot(); });
        ASSERT_TRUE(f.queue.runUntil([&] { return status.has_value(); }, 30s));
        EXPECT_FALSE(status->paired);  // not known yet
        EXPECT_TRUE(f.app->deviceTokenLoading());
        EXPECT_EQ(f.app->supervisor().state().value, AgentSupervisor::State::Case::stopped);

        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        ASSERT_TRUE(f.queue.runUntil([&] { return f.app->deviceToken() == "vt_device_stalled"; }, 60s));
        EXPECT_FALSE(f.app->errorMessage().has_value());
        EXPECT_TRUE(test::waitUntil([&] { return f.snapshot().paired; }, 60s));
    }
    ::kill(daemon, SIGCONT);
    // Jobs still reading the keyring end before the bus does.
    EXPECT_TRUE(test::waitUntil([] { return BackgroundJobs::runningJobs() == 0; }, 60s));
}

// An agent writing 10,000 lines as fast as it can, with the advanced settings and their log open:
// the interface is redrawn a bounded number of times (counted on the fake clock), not per chunk.
TEST(VintrelHostApp, AFloodOfAgentOutputIsDrawnABoundedNumberOfTimes) {
    HostAppFixture f("vt_device_flood", [](HostAppFixture& fixture, VintrelHostApp::Services&) {
        AgentConfiguration configuration = AgentConfigurationStore().load(*fixture.defaults);
        configuration.arguments = {"--flood", "10000"};
        AgentConfigurationStore().save(configuration, *fixture.defaults);
    });
    f.app->settingsWindow().presentAdvanced();
    const auto before = f.app->supervisorRefreshes();
    f.app->window().playPauseButton()->click();
    ASSERT_FALSE(f.app->errorMessage().has_value()) << *f.app->errorMessage();
    // The fake clock stands still: gathered output waits for one tick of the refresh interval.
    ASSERT_TRUE(f.waitFor([&] {
        return f.app->supervisor().state().value == AgentSupervisor::State::Case::stopped &&
               !f.app->supervisor().recentLogs().empty() &&
               f.app->supervisor().recentLogs().back().find("flood line 9999") != std::string::npos;
    }));
    f.queue.advance(VintrelHostApp::kRefreshInterval);
    const auto refreshes = f.app->supervisorRefreshes() - before;
    // Start, online and stopped show at once; all the output together once.
    EXPECT_LE(refreshes, 8u);
    EXPECT_GE(refreshes, 2u);
    const QString log = f.app->settingsWindow().advancedView()->logView()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("flood line 9999"))) << log.right(200).toStdString();
}

// Only the advanced settings show the agent's log: with them closed, output arms no refresh (the
// fake clock's tick draws nothing), and opening them shows what came meanwhile.
TEST(VintrelHostApp, AgentOutputIsDrawnOnlyWhileTheLogIsOpen) {
    HostAppFixture f("vt_device_quiet");
    f.app->window().playPauseButton()->click();
    ASSERT_FALSE(f.app->errorMessage().has_value()) << *f.app->errorMessage();
    // The agent's lines may come before or after the start line (its record is written meanwhile).
    ASSERT_TRUE(f.waitFor([&] {
        const auto& lines = f.app->supervisor().recentLogs();
        return f.app->supervisor().state().value == AgentSupervisor::State::Case::online &&
               std::find(lines.begin(), lines.end(), "Agent ready") != lines.end();
    }));
    const auto before = f.app->supervisorRefreshes();
    f.queue.advance(VintrelHostApp::kRefreshInterval);
    EXPECT_EQ(f.app->supervisorRefreshes(), before);

    f.app->settingsWindow().presentAdvanced();
    const QString log = f.app->settingsWindow().advancedView()->logView()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Compute budget at start")));
    EXPECT_TRUE(log.contains(QStringLiteral("\nAgent ready"))) << log.right(200).toStdString();
}

// GET /api/status through the application's own server with the page's token, from another thread
// while the main queue runs; the whole answer as received (head and body).
std::string rawStatusAnswer(HostAppFixture& f) {
    const std::string url = f.app->browserURL().value();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const std::string token = url.substr(url.find("#token=") + 7);
    std::string answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nX-Vintrel-Local-Token: " + token + "\r\n\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char buffer[65536];
                for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
            }
        }
        if (fd >= 0) ::close(fd);
        done = true;
    });
    f.waitFor([&] { return done.load(); });
    client.join();
    return answer;
}

// An agent that writes 20 MB of NUL bytes without a line feed fills the log ring with 64 KiB pieces;
// the page's status answer stays small: its log is bounded by encoded bytes, each piece shortened.
TEST(VintrelHostApp, AFloodOfNulBytesKeepsTheStatusAnswerSmall) {
    HostAppFixture f("vt_device_nul", [](HostAppFixture& fixture, VintrelHostApp::Services&) {
        AgentConfiguration configuration = AgentConfigurationStore().load(*fixture.defaults);
        configuration.arguments = {"--nul-flood", "20000000"};
        AgentConfigurationStore().save(configuration, *fixture.defaults);
    });
    ASSERT_TRUE(f.waitFor([&] { return f.app->browserURL().has_value(); }));
    f.app->window().playPauseButton()->click();
    ASSERT_FALSE(f.app->errorMessage().has_value()) << *f.app->errorMessage();
    ASSERT_TRUE(f.waitFor([&] {
        const auto& lines = f.app->supervisor().recentLogs();
        return !lines.empty() && lines.back().ends_with("Agent ready");
    }));
    ASSERT_EQ(f.app->supervisor().recentLogs().size(), AgentLogRing::capacity);
    ASSERT_EQ(f.app->supervisor().recentLogs().front().size(), AgentLogRing::maximumPartialLine);

    const std::string answer = rawStatusAnswer(f);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    EXPECT_LE(answer.size(), 48u * 1024u);
    const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    const auto logs = body.at("recentLogs").get<std::vector<std::string>>();
    ASSERT_FALSE(logs.empty());
    for (const auto& line : logs) {  // each a shortened piece of the flood
        EXPECT_EQ(line.find_first_not_of('\0'), line.size() - std::string("\u2026").size());
        EXPECT_TRUE(line.ends_with("\u2026"));
    }
}

// An agent that an earlier run of the host left draining (here a stand-in process named in the
// record) is shown draining, and every place that starts the host gets the same refusal until it
// has exited; then the host is stopped and starts at once.
TEST(VintrelHostApp, AnAgentOfAnEarlierRunIsShownDrainingAndEveryStartIsRefusedUntilItExits) {
    auto earlier = ChildProcess::spawn("/bin/sleep", {"60"});
    const auto identity = ProcessIdentity::of(earlier.pid());
    ASSERT_TRUE(identity.has_value());
    HostAppFixture f("vt_device_stored", [&](HostAppFixture&, VintrelHostApp::Services& services) {
        AgentProcessRecord(services.supervisor.agentRecordFile).write({*identity, true});
    });
    EXPECT_EQ(f.app->supervisor().state(), AgentSupervisor::State::Case::draining);
    EXPECT_FALSE(f.app->panel().primaryButton()->isEnabled());
    EXPECT_FALSE(f.app->window().playPauseButton()->isEnabled());
    EXPECT_FALSE(f.snapshot().canStart);

    const std::string refusal =
        AgentSupervisor::AgentError(AgentSupervisor::AgentError::Code::earlierAgentStillDraining).localizedDescription();
    f.app->startHost();  // what the tray's and the dashboard's Start call
    f.queue.runPending();  // the start follows the keyring's read
    EXPECT_EQ(f.app->errorMessage(), refusal);
    f.app->setErrorMessage(std::nullopt);
    f.app->settingsWindow().presentAdvanced();
    f.app->settingsWindow().advancedView()->startHost();  // its button is off while the agent drains
    f.queue.runPending();
    EXPECT_EQ(f.app->errorMessage(), refusal);
    EXPECT_EQ(f.act(LocalHostControlAction::start()), (LocalHostControlActionResult{false, refusal}));
    f.app->supervisor().stop();  // it drains already: nothing changes
    EXPECT_EQ(f.app->supervisor().state(), AgentSupervisor::State::Case::draining);
    EXPECT_EQ(f.signalsSeen("SIGTERM"), -1);  // no agent of ours was started

    earlier.sendSignal(SIGTERM);
    ASSERT_TRUE(f.waitFor([&] { return f.app->supervisor().state() == AgentSupervisor::State::Case::stopped; }));
    f.app->startHost();
    f.queue.runPending();
    EXPECT_EQ(f.app->errorMessage(), std::nullopt);
    EXPECT_EQ(f.app->supervisor().state(), AgentSupervisor::State::Case::online);
}

// An agent whose process record cannot be written would be lost to the next run of the host: the
// dashboard's Start and the page's start action are both refused with the reason, and no agent runs.
TEST(VintrelHostApp, StartIsRefusedWithTheReasonWhenTheAgentsRecordCannotBeWritten) {
    std::filesystem::path recordFile;
    HostAppFixture f("vt_device_stored", [&](HostAppFixture&, VintrelHostApp::Services& services) {
        recordFile = services.supervisor.agentRecordFile;
        std::filesystem::create_directories(recordFile / "occupied");
    });
    test::ProcessSweep agents(f.report().string());
    const std::string refusal =
        AgentSupervisor::AgentError::processRecordUnwritable(recordFile, "Is a directory").localizedDescription();

    f.app->window().playPauseButton()->click();
    // The start follows the keyring's read; the refusal, the killed agent's end.
    EXPECT_TRUE(f.waitFor([&] { return f.app->errorMessage().has_value(); }));
    EXPECT_EQ(f.app->errorMessage(), refusal);
    EXPECT_TRUE(f.app->window().errorLabel()->isVisibleTo(&f.app->window()));
    EXPECT_EQ(f.app->window().errorLabel()->text().toStdString(), refusal);
    EXPECT_EQ(f.act(LocalHostControlAction::start()), (LocalHostControlActionResult{false, refusal}));
    EXPECT_EQ(f.app->supervisor().state(), AgentSupervisor::State::Case::stopped);
    EXPECT_TRUE(test::liveProcessesWithArgument(f.report().string()).empty());
}

}  // namespace
}  // namespace vintrel
