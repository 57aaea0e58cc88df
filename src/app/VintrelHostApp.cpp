#include "app/VintrelHostApp.h"

#include <QApplication>

#include "app/BrowserRedirectPage.h"
#include "app/DashboardWindow.h"
#include "app/HostPanelWidget.h"
#include "app/QtMainQueue.h"
#include "app/TrayController.h"

namespace vintrel {

VintrelHostApp::VintrelHostApp(QObject* parent)
    : QObject(parent),
      mainQueue_(std::make_unique<QtMainQueue>()),
      panel_(std::make_unique<HostPanelWidget>()),
      window_(std::make_unique<DashboardWindow>()) {
    if (TrayController::available()) {
        tray_ = std::make_unique<TrayController>(*panel_);
    }
    connect(panel_.get(), &HostPanelWidget::openNativePanelTriggered, this, &VintrelHostApp::openNativePanel);
    connect(panel_.get(), &HostPanelWidget::quitTriggered, this, &VintrelHostApp::quit);
    connect(this, &VintrelHostApp::vintrelDeviceTokenChanged, this, [this](const QString& token) {
        deviceToken_ = token.toStdString();
        refreshViews();
    });
    refreshViews();
}

VintrelHostApp::~VintrelHostApp() = default;

void VintrelHostApp::start() {
    if (tray_) {
        tray_->show();
    } else {
        // Without a tray the window is the only way in.
        window_->show();
    }
}

void VintrelHostApp::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    window_->setErrorMessage(errorMessage_);
}

void VintrelHostApp::openNativePanel() {
    // Brings back the one main window; it is hidden, never destroyed, when closed.
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void VintrelHostApp::quit() { QApplication::quit(); }

void VintrelHostApp::refreshViews() {
    const PanelModel panel = panelModel(status_);
    panel_->setModel(panel);
    if (tray_) {
        tray_->setModel(panel);
    }
    window_->setStatus(dashboardStatusModel(status_));
    window_->setErrorMessage(errorMessage_);
}

}  // namespace vintrel
