#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/BackgroundJobs.h"
#include "app/BenchmarkCardModel.h"
#include "app/EarningsRefresher.h"
#include "app/HostStatusPresentation.h"
#include "core/connectivity/DeviceCredential.h"
#include "core/connectivity/DeviceTokenRead.h"
#include "core/connectivity/DeviceTokenStoring.h"
#include "core/hosting/AgentConfiguration.h"
#include "core/hosting/AgentSupervisor.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"
#include "core/platform/SecretStore.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

class BrowserControlWiring;
class BrowserRedirectPage;
class DashboardWindow;
class HostPanelWidget;
class HostSettingsWindow;
class LocalHostControlServer;
class MainQueue;
class TrayController;

// The application: the one supervisor, the operator's configuration, the device credential and the
// error message, the tray panel, the main window and the browser-control server. Lives on the
// main thread. Nothing here starts the agent; only the operator does.
class VintrelHostApp : public QObject {
    Q_OBJECT

public:
    // What the application reaches outside itself; unset services get the real ones.
    struct Services {
        // The standard user defaults.
        std::shared_ptr<UserDefaults> userDefaults;
        // The keyring holding the device token (service: the bundle identifier); unset: the user's keyring.
        std::shared_ptr<SecretStore> secrets;
        // The supervisor's probes; an unset thermal monitor becomes the kernel's thermal zones.
        AgentSupervisor::Dependencies supervisor;
        // A fresh storage snapshot of the user's home folder.
        std::function<HostStorageCapacitySnapshot()> storageSnapshot;
        // Opens a URL in the default browser; false when no browser took it (blocking: runs off the
        // main thread).
        std::function<bool(const QUrl&)> openURL;
        // Where the private browser-control page is written.
        std::filesystem::path redirectFolder;
        // Fetches the earnings figure (blocking; runs off the main thread).
        EarningsRefresher::Fetch fetchEarnings;
        // Claims a pairing code; returns the device token (blocking; off the main thread).
        std::function<std::string(const std::string& controlPlaneURL, const std::string& code)> claimPairingCode;
        // Runs blocking work off the main thread.
        EarningsRefresher::RunInBackground runInBackground;
    };

    // Start-up: the thermal monitor and the supervisor, the configuration from the user defaults,
    // a background load of the token from the keyring, then the browser-control server, started.
    // mainQueue must outlive the application object. Blocking jobs run on threads of their own;
    // when the application goes, their results are dropped and they are abandoned, never awaited.
    VintrelHostApp(MainQueue& mainQueue, Services services, QObject* parent = nullptr);
    ~VintrelHostApp() override;

    // Shows the tray icon, or the main window when the desktop has no tray (its context menu then
    // offers the tray menu's actions, and closing it quits).
    void present();

    AgentSupervisor& supervisor() const { return *supervisor_; }
    const AgentConfiguration& configuration() const { return configuration_; }
    // The credential every view and every start reads (DeviceCredential): the token and the
    // keyring's state together, replaced by every read that answers, set by pairing and forgetting.
    const std::string& deviceToken() const { return credential_->token(); }
    // Whether no read of the keyring has answered or failed yet (it runs off the main thread).
    bool deviceTokenLoading() const { return credential_->state() == KeyringState::reading; }
    KeyringState keyringState() const { return credential_->state(); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);
    // The browser-control address while the server listens.
    std::optional<std::string> browserURL() const;

    HostPanelWidget& panel() const { return *panel_; }
    // The main window, built when first asked for (by present() when the desktop has no tray).
    DashboardWindow& window();
    // Present only when the desktop has a tray.
    TrayController* tray() const { return tray_.get(); }
    EarningsRefresher& earnings() const { return *earnings_; }
    BrowserControlWiring& browserControl() const { return *browserControl_; }
    // The settings window, created when first asked for.
    HostSettingsWindow& settingsWindow();

    // Re-derives the storage budgets from the disk, validates, stores and saves the
    // configuration, then starts the agent with the credential's token; errors go to errorMessage.
    // The keyring is read first, in the background: the start follows once it answers, and its
    // failure shows instead when it does not.
    void startHost();
    // The primary control of the panel or the dashboard.
    void performPrimaryAction(PrimaryAction action);
    // Opens the browser-control page through a private redirect page (in the background), or
    // reports that the control server is not listening yet; when no browser took the page, the
    // error line says so and where the page is.
    void openBrowserControl();
    // Brings the main window "Vintrel Host" to the front as the active window.
    void openNativePanel();
    // Shows the settings window.
    void openSettings();
    // Asks the agent to drain and stop, and ends the application at once (without waiting for the
    // agent). "Quit Vintrel", the termination signals and the update hand-overs all end this way.
    void quit();

    // How often supervisor changes have been drawn so far (gathered changes count once).
    std::uint64_t supervisorRefreshes() const { return supervisorRefreshes_; }

    // Agent output is drawn at most once per this interval.
    static constexpr std::chrono::milliseconds kRefreshInterval{100};

signals:
    // A device token was paired from the browser page; carries the new token. Emitted with a token
    // (or an empty one: forgotten), it also sets the credential.
    void vintrelDeviceTokenChanged(const QString& token);

private:
    void scheduleSupervisorRefresh();
    void supervisorChanged();
    void refreshViews();
    void refreshEarningsLoop();
    // The token the earnings block and its loop use: the credential's while it is paired, else none.
    std::string earningsToken() const;
    // The credential changed: every view that shows it is redrawn.
    void credentialChanged();
    // On the main thread with every read of the keyring: its failure shows in the error line until
    // a read answers.
    void keyringRead(const DeviceTokenRead& read);
    // Announces a start to the supervisor (a Stop meanwhile cancels it), reads the keyring into the
    // credential in the background, then runs start with the announcement on the main thread once
    // it answered; otherwise withdraws it and its failure goes to errorMessage. Every Start goes
    // through here.
    void startAfterReading(std::function<void(AgentSupervisor::StartTicket)> start);
    // startHost() once the keyring has answered.
    void startAgent(AgentSupervisor::StartTicket ticket);
    // Shows what became of a start begun here: its failure in errorMessage, a success clears it.
    void showStartResult(const AgentSupervisor::StartResult& result);

    std::unique_ptr<BackgroundJobs> jobs_;
    // jobs_'s queue, which forwards to the application's main queue while the application exists.
    MainQueue& mainQueue_;
    Services services_;
    std::shared_ptr<AgentSupervisor> supervisor_;
    AgentConfiguration configuration_;
    std::shared_ptr<DeviceCredential> credential_ = std::make_shared<DeviceCredential>();
    std::uint64_t credentialObserverId_ = 0;
    // The keyring's failure as shown in errorMessage_, cleared with it once the token loads.
    std::optional<std::string> keyringError_;
    // The start the settings announced for their keyring read, until their Save and start take it.
    std::optional<AgentSupervisor::StartTicket> settingsStartTicket_;
    std::optional<std::string> errorMessage_;
    std::uint64_t observerId_ = 0;
    bool quitting_ = false;
    std::unique_ptr<RepeatingTimer> pendingRefresh_;
    std::uint64_t supervisorRefreshes_ = 0;
    // What the views show now.
    std::optional<PanelModel> shownPanel_;
    std::optional<DashboardStatusModel> shownDashboard_;
    std::optional<BenchmarkCardModel> shownBenchmarkCard_;

    std::unique_ptr<HostPanelWidget> panel_;
    std::unique_ptr<DashboardWindow> window_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<BrowserRedirectPage> redirectPage_;
    std::unique_ptr<EarningsRefresher> earnings_;
    std::shared_ptr<DeviceTokenStoring> tokenStore_;
    std::unique_ptr<HostSettingsWindow> settingsWindow_;
    std::shared_ptr<BrowserControlWiring> browserControl_;
    // Posted results check this token, so none lands after the application is gone.
    BackgroundJobs::Lifetime lifetime_;
    // Last: it goes first, so no callback reaches a half-destroyed application.
    std::unique_ptr<LocalHostControlServer> localControlServer_;
};

}  // namespace vintrel
