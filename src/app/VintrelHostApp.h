#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/HostStatusPresentation.h"

namespace vintrel {

class BrowserRedirectPage;
class DashboardWindow;
class HostPanelWidget;
class QtMainQueue;
class TrayController;

// The application: it owns the main queue, the tray panel, the main window and the state they
// share (device token, error message), and routes the operator's actions. Lives on the main thread.
class VintrelHostApp : public QObject {
    Q_OBJECT

public:
    explicit VintrelHostApp(QObject* parent = nullptr);
    ~VintrelHostApp() override;

    // Shows the tray icon, or the main window when the desktop has no tray.
    void start();

    const std::string& deviceToken() const { return deviceToken_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    HostPanelWidget& panel() const { return *panel_; }
    DashboardWindow& window() const { return *window_; }
    // Present only when the desktop has a tray.
    TrayController* tray() const { return tray_.get(); }

    // Brings the main window "Vintrel Host" to the front as the active window.
    void openNativePanel();
    // Ends the application at once.
    void quit();

signals:
    // A device token was paired from the browser page; carries the new token.
    void vintrelDeviceTokenChanged(const QString& token);

private:
    void refreshViews();

    std::unique_ptr<QtMainQueue> mainQueue_;
    std::string deviceToken_;
    std::optional<std::string> errorMessage_;
    HostStatus status_;
    std::unique_ptr<HostPanelWidget> panel_;
    std::unique_ptr<DashboardWindow> window_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<BrowserRedirectPage> redirectPage_;
};

}  // namespace vintrel
