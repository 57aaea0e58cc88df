#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/EarningsRefresher.h"
#include "app/HostStatusPresentation.h"

namespace vintrel {

class BrowserRedirectPage;
class DashboardWindow;
class HostPanelWidget;
class MainQueue;
class TrayController;

// The application: it owns the tray panel, the main window and the state they share (device
// token, error message), and routes the operator's actions. Lives on the main thread.
class VintrelHostApp : public QObject {
    Q_OBJECT

public:
    // What the application reaches outside itself; the defaults are the real ones.
    struct Services {
        // Opens a URL in the default browser.
        std::function<bool(const QUrl&)> openURL;
        // Where the private browser-control page is written.
        std::filesystem::path redirectFolder;
        // The browser-control address, once the control server listens.
        std::function<std::optional<std::string>()> browserURL;
        // Fetches the earnings figure (blocking; runs off the main thread).
        EarningsRefresher::Fetch fetchEarnings;
        // Runs blocking work off the main thread.
        EarningsRefresher::RunInBackground runInBackground;
        // The control-plane address the earnings are fetched from.
        std::function<std::string()> controlPlaneURL;
    };

    // mainQueue: the main thread's queue (outlives the application object).
    VintrelHostApp(MainQueue& mainQueue, Services services, QObject* parent = nullptr);
    ~VintrelHostApp() override;

    // Fills the unset services with the real ones.
    static Services withDefaults(Services services);

    // Shows the tray icon, or the main window when the desktop has no tray.
    void start();

    const std::string& deviceToken() const { return deviceToken_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    HostPanelWidget& panel() const { return *panel_; }
    DashboardWindow& window() const { return *window_; }
    // Present only when the desktop has a tray.
    TrayController* tray() const { return tray_.get(); }
    EarningsRefresher& earnings() const { return *earnings_; }

    // Opens the browser-control page through a private redirect page, or reports that the
    // control server is not listening yet.
    void openBrowserControl();
    // Brings the main window "Vintrel Host" to the front as the active window.
    void openNativePanel();
    // Ends the application at once.
    void quit();

signals:
    // A device token was paired from the browser page; carries the new token.
    void vintrelDeviceTokenChanged(const QString& token);

private:
    void refreshViews();
    void refreshEarningsLoop();

    MainQueue& mainQueue_;
    Services services_;
    std::string deviceToken_;
    std::optional<std::string> errorMessage_;
    HostStatus status_;
    std::unique_ptr<HostPanelWidget> panel_;
    std::unique_ptr<DashboardWindow> window_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<BrowserRedirectPage> redirectPage_;
    std::unique_ptr<EarningsRefresher> earnings_;
};

}  // namespace vintrel
