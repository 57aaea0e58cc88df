#include "app/VintrelHostApp.h"

#include <QAction>
#include <QApplication>

#include "app/BackgroundJobs.h"
#include "app/BenchmarkCardModel.h"
#include "app/BrowserControlWiring.h"
#include "app/BrowserRedirectPage.h"
#include "app/DashboardWindow.h"
#include "app/ErrorText.h"
#include "app/HostBenchmarkCardView.h"
#include "app/HostPanelWidget.h"
#include "app/AdvancedHostSettingsView.h"  // completes the type HostSettingsWindow.h points to
#include "app/HostSettingsWindow.h"
#include "app/SupervisorStatus.h"
#include "app/TrayController.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/connectivity/LocalHostControlServer.h"
#include "core/connectivity/ProviderDeviceEarningsClient.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/ThermalPressureMonitor.h"
#include "core/platform/DesktopOpener.h"
#include "core/platform/FileUserDefaults.h"
#include "core/platform/Paths.h"
#include "core/platform/SecretServiceChangeWatch.h"

namespace vintrel {

namespace {

// The user's keyring tells when its items change, so the page's polling need not read it; an
// injected store (tests) has no such signals and is read as the page polls.
std::function<std::unique_ptr<SecretChangeWatch>(std::function<void()>)> keyringWatchFor(
    const std::shared_ptr<SecretStore>& secrets) {
    if (secrets) return {};
    return [](std::function<void()> onChange) -> std::unique_ptr<SecretChangeWatch> {
        return SecretServiceChangeWatch::start(std::move(onChange));
    };
}

constexpr const char* kBrowserControlStarting =
    "The local browser control is still starting. Try again in a moment.";

// Said when no browser could be started (none installed, or one that refuses to run as root). The
// private page is named, never the tokened address: the page is readable by its owner only, and
// the message may be seen or logged elsewhere.
std::string browserNotOpened(const std::filesystem::path& page) {
    return "Could not open a browser for the browser control. Open this private page in a browser: " +
           page.string();
}

// Fills what the caller left unset with the real services.
VintrelHostApp::Services withDefaults(VintrelHostApp::Services services, MainQueue& mainQueue,
                                      const BackgroundJobs& jobs) {
    if (!services.userDefaults) {
        services.userDefaults = std::make_shared<FileUserDefaults>(Paths::userDefaultsFile());
    }
    services.supervisor.mainQueue = &mainQueue;
    if (!services.supervisor.thermalMonitor) {
        services.supervisor.thermalMonitor = std::make_shared<ThermalPressureMonitor>(mainQueue);
    }
    if (!services.supervisor.userDefaults) {
        services.supervisor.userDefaults = services.userDefaults;
    }
    if (!services.storageSnapshot) {
        services.storageSnapshot = [] { return HostStorageCapacitySnapshot::current(Paths::home().string()); };
    }
    if (!services.openURL) {
        services.openURL = [](const QUrl& url) { return DesktopOpener::open(url.toEncoded().toStdString()); };
    }
    if (services.redirectFolder.empty()) {
        services.redirectFolder = BrowserRedirectPage::defaultFolder();
    }
    if (!services.fetchEarnings) {
        services.fetchEarnings = [](const std::string& url, const std::string& token) {
            const auto snapshot = ProviderDeviceEarningsClient().fetchEarnings(url, token);
            return EarningsFigure{snapshot.providerEarningsUSDText(), snapshot.orgName};
        };
    }
    if (!services.claimPairingCode) {
        services.claimPairingCode = [](const std::string& url, const std::string& code) {
            return ProviderEnrollmentClient().claim(url, code, ProviderEnrollmentClient::kAgentVersion).deviceToken;
        };
    }
    if (!services.runInBackground) {
        services.runInBackground = jobs.runner();
    }
    if (!services.supervisor.runInBackground) {
        services.supervisor.runInBackground = services.runInBackground;
    }
    return services;
}

}  // namespace

VintrelHostApp::VintrelHostApp(MainQueue& mainQueue, Services services, QObject* parent)
    : QObject(parent),
      jobs_(std::make_unique<BackgroundJobs>(mainQueue)),
      mainQueue_(jobs_->queue()),
      services_(withDefaults(std::move(services), mainQueue_, *jobs_)),
      tokenStore_(std::make_shared<KeychainDeviceTokenStore>(KeychainDeviceTokenStore::kDefaultService,
                                                             services_.secrets)) {
    // The thermal monitor (in the services) and the one supervisor for the life of the process.
    supervisor_ = AgentSupervisor::create(services_.supervisor);
    configuration_ = AgentConfigurationStore().load(*services_.userDefaults);
    // Every view follows the one credential; the browser-control wiring reads the keyring into it
    // (in the background: a keyring that does not answer must not hold up the window).
    credentialObserverId_ = credential_->observe([this] { credentialChanged(); });

    panel_ = std::make_unique<HostPanelWidget>();
    if (TrayController::available()) {
        tray_ = std::make_unique<TrayController>(*panel_);
    }
    redirectPage_ = std::make_unique<BrowserRedirectPage>(services_.redirectFolder);
    earnings_ = std::make_unique<EarningsRefresher>(mainQueue_, [this] { return earningsToken(); },
                                                    services_.fetchEarnings, services_.runInBackground);

    connect(panel_.get(), &HostPanelWidget::primaryTriggered, this, &VintrelHostApp::performPrimaryAction);
    connect(panel_.get(), &HostPanelWidget::openBrowserControlTriggered, this, &VintrelHostApp::openBrowserControl);
    connect(panel_.get(), &HostPanelWidget::openNativePanelTriggered, this, &VintrelHostApp::openNativePanel);
    connect(panel_.get(), &HostPanelWidget::openSettingsTriggered, this, &VintrelHostApp::openSettings);
    connect(panel_.get(), &HostPanelWidget::quitTriggered, this, &VintrelHostApp::quit);

    // The notification of a token paired or forgotten elsewhere (the page, the settings) carries it
    // into the credential; the wiring has set it already for a pairing from the page.
    connect(this, &VintrelHostApp::vintrelDeviceTokenChanged, this, [this](const QString& token) {
        if (token.isEmpty()) {
            credential_->removed();
        } else {
            credential_->stored(token.toStdString());
        }
    });
    earnings_->setOnChange([this] {
        if (window_) window_->setEarnings(earningsBlockModel(earningsToken(), earnings_->state(), keyringState()));
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &VintrelHostApp::refreshEarningsLoop);

    observerId_ = supervisor_->addObserver([this](AgentSupervisor::Property property) {
        // Agent output (log lines, and the benchmark state its lines announce) can arrive in
        // thousands of chunks a second: those changes are gathered into one refresh per interval.
        // Only the advanced settings show the log: while they are closed a line changes nothing
        // on screen, and arming a timer for it would wake the program once more per line (they
        // read the whole log when they open). Everything else shows at once.
        if (property == AgentSupervisor::Property::recentLogs) {
            if (settingsWindow_ && settingsWindow_->showsAgentLog()) {
                scheduleSupervisorRefresh();
            }
        } else if (property == AgentSupervisor::Property::benchmarkState) {
            scheduleSupervisorRefresh();
        } else {
            supervisorChanged();
        }
    });
    refreshViews();

    // Last step of start-up: the browser-control server. A start failure leaves it without an
    // address; "Open Browser Control" then says it is still starting.
    browserControl_ = BrowserControlWiring::create(
        {&mainQueue_, supervisor_, services_.userDefaults, tokenStore_, credential_, services_.storageSnapshot,
         services_.claimPairingCode, services_.runInBackground,
         [this](const std::string& token) { emit vintrelDeviceTokenChanged(QString::fromStdString(token)); },
         [this, alive = lifetime_.watch()](const DeviceTokenRead& read) {
             if (!alive.expired()) keyringRead(read);
         },
         keyringWatchFor(services_.secrets)});
    localControlServer_ =
        std::make_unique<LocalHostControlServer>(browserControl_->snapshotProvider(), browserControl_->actionHandler());
    try {
        localControlServer_->start();
    } catch (const std::exception&) {
    }
}

VintrelHostApp::~VintrelHostApp() {
    // Results of jobs still in flight are dropped from here on: nothing they post can reach the
    // objects going away below.
    jobs_->close();
    credential_->unobserve(credentialObserverId_);  // the wiring may hold the credential a while longer
    localControlServer_.reset();
    supervisor_->removeObserver(observerId_);
}

void VintrelHostApp::present() {
    if (tray_) {
        tray_->show();
    } else {
        // Without a tray the window is the only way in.
        window().show();
    }
    refreshEarningsLoop();
}

void VintrelHostApp::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    if (window_) window_->setErrorMessage(errorMessage_);
    if (settingsWindow_) {
        settingsWindow_->refresh();
    }
}

std::string VintrelHostApp::earningsToken() const {
    // Only a keyring that answered with a device token gives the earnings a token to fetch with.
    return keyringState() == KeyringState::paired ? deviceToken() : std::string();
}

void VintrelHostApp::credentialChanged() {
    if (window_) window_->setKeyringLine(dashboardKeyringLine(keyringState()));
    earnings_->tokenChanged();  // a new token restarts the earnings loop at once
    refreshEarningsLoop();
    if (settingsWindow_) settingsWindow_->refresh();
}

void VintrelHostApp::keyringRead(const DeviceTokenRead& read) {
    // The keyring's failure shows unless another error is showing, and goes once a read answers.
    if (const auto& failure = read.failure) {
        if (!errorMessage_ || errorMessage_ == keyringError_) {
            keyringError_ = failure;
            setErrorMessage(failure);
        }
        return;
    }
    if (keyringError_ && errorMessage_ == keyringError_) {
        setErrorMessage(std::nullopt);
    }
    keyringError_.reset();
}

HostSettingsWindow& VintrelHostApp::settingsWindow() {
    if (!settingsWindow_) {
        HostSettingsEnvironment environment;
        environment.configuration = {[this] { return configuration_; },
                                     [this](const AgentConfiguration& value) {
                                         configuration_ = value;
                                         refreshEarningsLoop();
                                     }};
        // The settings write the keyring themselves (pairing, forgetting) and then the credential.
        environment.deviceToken = {[this] { return deviceToken(); },
                                   [this](const std::string& value) {
                                       if (value.empty()) {
                                           credential_->removed();
                                       } else {
                                           credential_->stored(value);
                                       }
                                   }};
        environment.errorMessage = {[this] { return errorMessage_; },
                                    [this](const std::optional<std::string>& value) {
                                        errorMessage_ = value;
                                        if (window_) window_->setErrorMessage(errorMessage_);
                                    }};
        environment.keyringState = [this] { return keyringState(); };
        environment.keyringFailed = [this](KeyringState state) { credential_->writeFailed(state); };
        // The settings' Start reads the keyring first, as every Start does, before it saves.
        // The read is announced as a start, so a Stop while the keyring answers cancels it; the Save
        // and the start that follow at once take that announcement, or withdraw it when they refuse.
        environment.readKeyring = [this](std::function<void()> then) {
            startAfterReading([this, then = std::move(then)](AgentSupervisor::StartTicket ticket) {
                if (!supervisor_->startAnnounced(ticket)) return;
                settingsStartTicket_ = ticket;
                then();
                if (settingsStartTicket_)
                    supervisor_->withdrawStart(*std::exchange(settingsStartTicket_, std::nullopt));
            });
        };
        environment.runInBackground = services_.runInBackground;
        // The update hand-over ends the application as Quit does: the agent is asked to drain.
        environment.softwareUpdates.terminateApplication = [this] { quit(); };
        environment.userDefaults = services_.userDefaults;
        environment.secrets = services_.secrets;
        environment.storageSnapshot = services_.storageSnapshot;
        environment.chipBrandString = services_.supervisor.chipBrandString;
        environment.supervisor = {[this] { return hostPhase(supervisor_->state()); },
                                  [this] {
                                      const auto& lines = supervisor_->recentLogs();
                                      return std::vector<std::string>(lines.begin(), lines.end());
                                  },
                                  // The settings read the keyring first (readKeyring); the start takes the
                                  // credential's token.
                                  [this](const AgentConfiguration& configuration, const std::string&) {
                                      // A refusal throws before the ticket is taken: readKeyring withdraws it.
                                      const std::string token = credential_->tokenForStart();
                                      const AgentSupervisor::StartTicket ticket =
                                          std::exchange(settingsStartTicket_, std::nullopt).value_or(0);
                                      supervisor_->start(
                                          configuration, token,
                                          [this, alive = lifetime_.watch()](const AgentSupervisor::StartResult& r) {
                                              if (alive.expired()) return;
                                              if (r.outcome == AgentSupervisor::StartResult::Outcome::failed) {
                                                  setErrorMessage(errorText(r.error));
                                              }
                                          },
                                          ticket);
                                  },
                                  [this] { supervisor_->stop(); }};
        settingsWindow_ = std::make_unique<HostSettingsWindow>(mainQueue_, std::move(environment));
    }
    return *settingsWindow_;
}

void VintrelHostApp::openSettings() { settingsWindow().present(); }

std::optional<std::string> VintrelHostApp::browserURL() const { return localControlServer_->browserURL(); }

void VintrelHostApp::startHost() {
    startAfterReading([this](AgentSupervisor::StartTicket ticket) { startAgent(ticket); });
}

void VintrelHostApp::startAfterReading(std::function<void(AgentSupervisor::StartTicket)> start) {
    // The keyring says nothing when another program replaces only a token's value, so the token
    // held may be stale: every start reads the keyring first (in the background), and the answered
    // read replaces the credential before the start takes its token. A keyring that did not answer
    // refuses the start with its failure. The start is announced first: a Stop while the keyring
    // is read cancels it, and the state shows the start meanwhile.
    const auto ticket = supervisor_->announceStart();
    browserControl_->readCredential(
        [this, alive = lifetime_.watch(), ticket, start = std::move(start)](const DeviceTokenRead& read) {
            if (alive.expired()) return;
            if (keyringAnswered(keyringState())) {
                start(ticket);
            } else {
                supervisor_->withdrawStart(ticket);
                keyringError_ = read.failure.value_or(keyringStateSentence(keyringState()));
                setErrorMessage(keyringError_);
            }
        });
}

void VintrelHostApp::startAgent(AgentSupervisor::StartTicket ticket) {
    // A Stop cancelled it while the keyring was read: nothing is stored and nothing starts.
    if (!supervisor_->startAnnounced(ticket)) return;
    AgentConfiguration valid;
    std::string token;
    try {
        const AgentConfiguration candidate = configuration_.applyingStorageSlider(services_.storageSnapshot());
        valid = candidate.validated();
        configuration_ = valid;
        AgentConfigurationStore().save(valid, *services_.userDefaults);
        token = credential_->tokenForStart();  // throws the credential's refusal
    } catch (const std::exception& error) {
        supervisor_->withdrawStart(ticket);
        setErrorMessage(errorText(error));
        refreshEarningsLoop();  // the control-plane address may have changed
        return;
    }
    supervisor_->start(valid, token,
                       [this, alive = lifetime_.watch()](const AgentSupervisor::StartResult& result) {
                           if (!alive.expired()) showStartResult(result);
                       },
                       ticket);
    refreshEarningsLoop();  // the control-plane address may have changed
}

void VintrelHostApp::showStartResult(const AgentSupervisor::StartResult& result) {
    using Outcome = AgentSupervisor::StartResult::Outcome;
    if (result.outcome == Outcome::failed) {
        setErrorMessage(errorText(result.error));
    } else if (result.outcome == Outcome::started) {
        setErrorMessage(std::nullopt);
    }
    // Cancelled by a Stop, or an agent already runs: the state shows what is true.
}

void VintrelHostApp::performPrimaryAction(PrimaryAction action) {
    if (action == PrimaryAction::start) {
        startHost();
    } else {
        supervisor_->togglePause();
    }
}

void VintrelHostApp::openBrowserControl() {
    const auto url = browserURL();
    if (!url) {
        setErrorMessage(std::string(kBrowserControlStarting));
        return;
    }
    try {
        const auto page = redirectPage_->write(*url);
        // Opening watches the browser for a moment, off the main thread.
        BackgroundJobs::runThenPost(
            services_.runInBackground, mainQueue_, lifetime_,
            [open = services_.openURL, page] { return open(QUrl::fromLocalFile(QString::fromStdString(page.string()))); },
            [this, page](bool opened) {
                if (!opened) setErrorMessage(browserNotOpened(page));
            });
    } catch (const std::exception& error) {
        setErrorMessage(errorText(error));
    }
}

void VintrelHostApp::openNativePanel() {
    // The one main window is hidden, never destroyed, when closed: bring it back.
    DashboardWindow& window = this->window();
    window.show();
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

DashboardWindow& VintrelHostApp::window() {
    if (window_) {
        return *window_;
    }
    // Built when first needed (shown at start only when there is no tray): a host in the tray may
    // never show it, and its widgets, fonts and icons cost about 1.3 MiB from start-up on. It
    // starts out showing what the other views show.
    window_ = std::make_unique<DashboardWindow>();
    connect(window_.get(), &DashboardWindow::playPauseTriggered, this, &VintrelHostApp::performPrimaryAction);
    connect(window_.get(), &DashboardWindow::settingsTriggered, this, &VintrelHostApp::openSettings);
    connect(window_->benchmarkCard(), &HostBenchmarkCardView::rerunRequested, this, [this](const QStringList& ids) {
        std::vector<std::string> tests;
        for (const auto& id : ids) tests.push_back(id.toStdString());
        supervisor_->requestBenchmarkRerun(tests);  // the outcome shows in the log
    });
    connect(window_.get(), &DashboardWindow::scenePhaseChanged, this, &VintrelHostApp::refreshEarningsLoop);
    if (!tray_) {
        // Without a tray the window is the only way in: its context menu carries the tray menu's
        // other actions, and closing it quits rather than leave a process nobody can reach.
        window_->setContextMenuPolicy(Qt::ActionsContextMenu);
        const auto addWindowAction = [this](const QString& title, void (VintrelHostApp::*slot)()) {
            auto* action = new QAction(title, window_.get());
            connect(action, &QAction::triggered, this, slot);
            window_->addAction(action);
        };
        addWindowAction(QStringLiteral("Open Browser Control"), &VintrelHostApp::openBrowserControl);
        addWindowAction(QStringLiteral("Host Settings\u2026"), &VintrelHostApp::openSettings);
        addWindowAction(QStringLiteral("Quit Vintrel"), &VintrelHostApp::quit);
        connect(window_.get(), &DashboardWindow::closed, this, &VintrelHostApp::quit);
    }
    if (shownDashboard_) {
        window_->setStatus(*shownDashboard_);
    }
    if (shownBenchmarkCard_) {
        window_->benchmarkCard()->setModel(*shownBenchmarkCard_);
    }
    window_->setEarnings(earningsBlockModel(earningsToken(), earnings_->state(), keyringState()));
    window_->setErrorMessage(errorMessage_);
    window_->setKeyringLine(dashboardKeyringLine(keyringState()));
    return *window_;
}

void VintrelHostApp::quit() {
    // Once: the window's close during the ending, or a second signal, must not signal the agent again.
    if (quitting_) {
        return;
    }
    quitting_ = true;
    supervisor_->stopBeforeExit();
    // exit(), not quit(): quit() first closes every window (and could be refused); the application
    // ends at once, without waiting for the agent.
    QCoreApplication::exit(0);
}

void VintrelHostApp::refreshEarningsLoop() {
    earnings_->setControlPlaneURL(configuration_.controlPlaneURL);
    // A window not built yet is as good as hidden.
    earnings_->update(window_ ? window_->scenePhase() : ScenePhase::background);
    if (window_) window_->setEarnings(earningsBlockModel(earningsToken(), earnings_->state(), keyringState()));
}

void VintrelHostApp::scheduleSupervisorRefresh() {
    if (pendingRefresh_) {
        return;
    }
    pendingRefresh_ = mainQueue_.scheduleRepeating(kRefreshInterval, [this] {
        // One-shot; the timer may be dropped inside its own tick.
        supervisorChanged();
    });
}

void VintrelHostApp::supervisorChanged() {
    pendingRefresh_.reset();  // this refresh covers what was waiting
    ++supervisorRefreshes_;
    refreshViews();
    if (settingsWindow_) {
        settingsWindow_->supervisorChanged();
    }
}

void VintrelHostApp::refreshViews() {
    // Each view is given a model only when its model changed: redrawing is what costs.
    const HostStatus status = hostStatus(*supervisor_);
    const PanelModel panel = panelModel(status);
    if (panel != shownPanel_) {
        shownPanel_ = panel;
        panel_->setModel(panel);
        if (tray_) {
            tray_->setModel(panel);
        }
    }
    // Without the window only its models are kept, for when it is built.
    const DashboardStatusModel dashboard = dashboardStatusModel(status);
    if (dashboard != shownDashboard_) {
        shownDashboard_ = dashboard;
        if (window_) window_->setStatus(dashboard);
    }
    BenchmarkCardModel card = benchmarkCardModel(supervisor_->benchmarkState(), status.phase);
    if (card != shownBenchmarkCard_) {
        shownBenchmarkCard_ = card;
        if (window_) window_->benchmarkCard()->setModel(card);
    }
    if (window_) window_->setErrorMessage(errorMessage_);
}

}  // namespace vintrel
