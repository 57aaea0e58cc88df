#include "app/VintrelHostApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QThreadPool>

#include "app/BrowserRedirectPage.h"
#include "app/DashboardWindow.h"
#include "app/HostPanelWidget.h"
#include "app/TrayController.h"
#include "core/platform/Error.h"

namespace vintrel {

namespace {

constexpr const char* kBrowserControlStarting =
    "The local browser control is still starting. Try again in a moment.";

}  // namespace

VintrelHostApp::Services VintrelHostApp::withDefaults(Services services) {
    if (!services.openURL) {
        services.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    if (services.redirectFolder.empty()) {
        services.redirectFolder = BrowserRedirectPage::defaultFolder();
    }
    if (!services.browserURL) {
        services.browserURL = [] { return std::optional<std::string>(); };
    }
    if (!services.runInBackground) {
        services.runInBackground = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    }
    if (!services.controlPlaneURL) {
        services.controlPlaneURL = [] { return std::string(); };
    }
    return services;
}

VintrelHostApp::VintrelHostApp(MainQueue& mainQueue, Services services, QObject* parent)
    : QObject(parent),
      mainQueue_(mainQueue),
      services_(withDefaults(std::move(services))),
      panel_(std::make_unique<HostPanelWidget>()),
      window_(std::make_unique<DashboardWindow>()),
      redirectPage_(std::make_unique<BrowserRedirectPage>(services_.redirectFolder)),
      earnings_(std::make_unique<EarningsRefresher>(mainQueue_, services_.fetchEarnings, services_.runInBackground)) {
    if (TrayController::available()) {
        tray_ = std::make_unique<TrayController>(*panel_);
    }
    connect(panel_.get(), &HostPanelWidget::openBrowserControlTriggered, this, &VintrelHostApp::openBrowserControl);
    connect(panel_.get(), &HostPanelWidget::openNativePanelTriggered, this, &VintrelHostApp::openNativePanel);
    connect(panel_.get(), &HostPanelWidget::quitTriggered, this, &VintrelHostApp::quit);

    // The main window takes a paired token into the application's state.
    connect(this, &VintrelHostApp::vintrelDeviceTokenChanged, this, [this](const QString& token) {
        deviceToken_ = token.toStdString();
        refreshEarningsLoop();
    });

    earnings_->setOnChange([this] { window_->setEarnings(earningsBlockModel(deviceToken_, earnings_->state())); });
    connect(window_.get(), &DashboardWindow::scenePhaseChanged, this, &VintrelHostApp::refreshEarningsLoop);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &VintrelHostApp::refreshEarningsLoop);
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
    refreshEarningsLoop();
}

void VintrelHostApp::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    window_->setErrorMessage(errorMessage_);
}

void VintrelHostApp::openBrowserControl() {
    const auto url = services_.browserURL();
    if (!url) {
        setErrorMessage(std::string(kBrowserControlStarting));
        return;
    }
    try {
        const auto page = redirectPage_->write(*url);
        services_.openURL(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    } catch (const Error& error) {
        setErrorMessage(error.localizedDescription());
    }
}

void VintrelHostApp::openNativePanel() {
    // The one main window is hidden, never destroyed, when closed: bring it back.
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void VintrelHostApp::quit() { QApplication::quit(); }

void VintrelHostApp::refreshEarningsLoop() {
    earnings_->setControlPlaneURL(services_.controlPlaneURL());
    earnings_->update(deviceToken_, window_->scenePhase());
    window_->setEarnings(earningsBlockModel(deviceToken_, earnings_->state()));
}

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
