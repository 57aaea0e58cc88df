#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/DashboardWindow.h"
#include "app/HostPanelWidget.h"
#include "app/VintrelHostApp.h"
#include "support/ManualMainQueue.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

struct AppFixture {
    test::ManualMainQueue queue;
    test::TemporaryDirectory runtime;
    std::optional<std::string> browserURL;
    std::vector<QUrl> opened;
    std::unique_ptr<VintrelHostApp> app;

    AppFixture() {
        VintrelHostApp::Services services;
        services.openURL = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        services.redirectFolder = runtime.path();
        services.browserURL = [this] { return browserURL; };
        services.fetchEarnings = [](const std::string&, const std::string&) { return EarningsFigure{"$1.00", "Acme"}; };
        services.runInBackground = [](std::function<void()> job) { job(); };
        app = std::make_unique<VintrelHostApp>(queue, services);
    }
};

TEST(VintrelHostApp, OpenBrowserControlBeforeTheServerListensOnlyReportsIt) {
    AppFixture f;
    f.app->panel().browserButton()->click();
    EXPECT_TRUE(f.opened.empty());
    EXPECT_EQ(f.app->errorMessage(), "The local browser control is still starting. Try again in a moment.");
    EXPECT_EQ(f.app->window().errorLabel()->text().toStdString(),
              "The local browser control is still starting. Try again in a moment.");
}

TEST(VintrelHostApp, OpenBrowserControlOpensThePrivatePageNeverTheTokenedAddress) {
    AppFixture f;
    f.browserURL = "http://127.0.0.1:45678/#token=SECRETsecretSECRET";
    f.app->openBrowserControl();
    ASSERT_EQ(f.opened.size(), 1u);
    const QUrl opened = f.opened.front();
    EXPECT_TRUE(opened.isLocalFile());
    EXPECT_FALSE(opened.toString().contains(QStringLiteral("SECRET")));
    const auto page = std::filesystem::path(opened.toLocalFile().toStdString());
    EXPECT_EQ(page.parent_path(), f.runtime.path());
    std::ifstream in(page);
    std::stringstream html;
    html << in.rdbuf();
    EXPECT_NE(html.str().find("http://127.0.0.1:45678/#token=SECRETsecretSECRET"), std::string::npos);

    f.app.reset();  // the page goes with the application
    EXPECT_FALSE(std::filesystem::exists(page));
}

TEST(VintrelHostApp, WithoutATrayTheMainWindowShowsAtStart) {
    AppFixture f;  // the offscreen platform has no system tray
    ASSERT_EQ(f.app->tray(), nullptr);
    f.app->start();
    EXPECT_TRUE(f.app->window().isVisible());
    EXPECT_EQ(f.app->window().windowTitle().toStdString(), "Vintrel Host");
}

TEST(VintrelHostApp, APairedTokenReachesTheApplicationStateThroughTheSignal) {
    AppFixture f;
    EXPECT_EQ(f.app->deviceToken(), "");
    emit f.app->vintrelDeviceTokenChanged(QStringLiteral("vt_device_new"));
    EXPECT_EQ(f.app->deviceToken(), "vt_device_new");
}

}  // namespace
}  // namespace vintrel
