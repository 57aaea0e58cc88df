/*
 * Drives HostSettingsWindow end to end through its widgets. One test checks that the advanced form
 * is created on demand and discarded on close while its edits stay in the configuration, and how
 * the save message survives presenting again. Another wires the window to a real VintrelHostApp
 * and pairs, then forgets, through the advanced form. The last saves screenshots of the sheet and
 * the advanced form into the test artifacts folder.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/DashboardWindow.h"
#include "app/HostSettingsWindow.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "app/VintrelHostApp.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

// Grabs the widget and writes it as an image under artifactsDir(), creating the folder first. A
// null grab aborts this helper only, as gtest's ASSERT returns from the void function, not from
// the test.
void saveScreenshot(QWidget& widget, const char* name) {
    const std::filesystem::path folder = test::artifactsDir();
    std::filesystem::create_directories(folder);
    const QPixmap image = widget.grab();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string())));
}

TEST(HostSettingsWindow, TheSheetOpensAFreshAdvancedFormEachTime) {
    test::HostSettingsFixture f;
    HostSettingsWindow window(f.queue, f.environment());
    window.present();
    EXPECT_EQ(window.windowTitle().toStdString(), "Host settings");
    EXPECT_GE(window.minimumWidth(), 520);
    EXPECT_GE(window.minimumHeight(), 640);
    // The advanced form does not exist until it is asked for.
    EXPECT_EQ(window.advancedView(), nullptr);

    window.sheet()->advancedButton()->click();
    ASSERT_NE(window.advancedView(), nullptr);
    EXPECT_EQ(window.advancedDialog()->size(), QSize(680, 780));
    EXPECT_EQ(window.advancedDialog()->windowModality(), Qt::WindowModal);
    QTest::keyClicks(window.advancedView()->pairingCodeField(), QStringLiteral("vt_pair_typed"));

    // Closing the advanced form drops its view state; the sheet shows what it changed.
    window.advancedView()->maxSlotsStepper()->decrementButton()->click();
    // processEvents lets the close take effect before the view pointer is checked.
    window.advancedDialog()->close();
    QApplication::processEvents();
    EXPECT_EQ(window.advancedView(), nullptr);
    window.presentAdvanced();
    ASSERT_NE(window.advancedView(), nullptr);
    EXPECT_TRUE(window.advancedView()->pairingCodeField()->text().isEmpty());
    // The stepper wrote into the configuration binding at once, so the change outlives the
    // discarded form.
    EXPECT_EQ(f.configuration.maxSlots, AgentConfiguration().maxSlots - 1);

    window.sheet()->save();
    f.runBackground();  // the keyring is written off the main thread
    EXPECT_TRUE(window.sheet()->saveMessage().has_value());
    // Presenting a window that is already visible keeps the message; presenting after Close starts
    // without one.
    window.present();  // already shown: the message stays
    EXPECT_TRUE(window.sheet()->saveMessage().has_value());
    window.sheet()->closeButton()->click();
    EXPECT_FALSE(window.isVisible());
    window.present();
    EXPECT_FALSE(window.sheet()->saveMessage().has_value());
}

TEST(HostSettingsWindow, APairingReachesTheDashboardThroughTheApplication) {
    test::HostSettingsFixture f;
    VintrelHostApp::Services services;
    // The settings' keyring: the session's own is shared with the suites running beside this one,
    // whose changes the application would read back in the middle of the pairing.
    services.secrets = f.secrets;
    services.redirectFolder = f.folder.path();
    services.fetchEarnings = [](const std::string&, const std::string&) { return EarningsFigure{"$1.00", "Acme"}; };
    // Jobs run inline, so the application's own background work finishes within each call.
    services.runInBackground = [](std::function<void()> job) { job(); };
    VintrelHostApp app(f.queue, services);
    f.queue.runPending();  // the token read at start-up lands

    // The application's wiring: its token and error line are the settings' bindings, and the
    // settings window opens from the dashboard's gear.
    auto environment = f.environment();
    // The setter does not store the token itself; it emits the application's token-changed signal,
    // and app.deviceToken() is expected to follow it.
    environment.deviceToken = {[&app] { return app.deviceToken(); },
                               [&app](const std::string& token) { emit app.vintrelDeviceTokenChanged(QString::fromStdString(token)); }};
    environment.errorMessage = {[&app] { return app.errorMessage(); },
                                [&app](const std::optional<std::string>& message) { app.setErrorMessage(message); }};
    HostSettingsWindow settings(f.queue, environment);
    // Opening the settings from the gear is only this connection; the window does nothing on its
    // own when the gear is clicked.
    QObject::connect(&app.window(), &DashboardWindow::settingsTriggered, &settings, &HostSettingsWindow::present);

    app.window().gearButton()->click();
    ASSERT_TRUE(settings.isVisible());
    settings.presentAdvanced();
    // Set before Pair is clicked, since the claim asks for its answer when the held job runs.
    f.claimAnswer = [] { return PairingClaim{"vt_device_from_settings", "studio-mac", "eu-west", false}; };
    QTest::keyClicks(settings.advancedView()->pairingCodeField(), QStringLiteral("vt_pair_0123456789abcdefghij"));
    settings.advancedView()->pairButton()->click();
    f.runBackground();
    // Both the keyring and the application now hold the claimed device token.
    EXPECT_EQ(f.storedToken(), "vt_device_from_settings");
    EXPECT_EQ(app.deviceToken(), "vt_device_from_settings");

    // Forget removes the keyring item and the application's token becomes empty.
    settings.advancedView()->forgetButton()->click();
    f.runBackground();
    EXPECT_FALSE(f.storedToken().has_value());
    EXPECT_EQ(app.deviceToken(), "");
}

TEST(HostSettingsWindow, Screenshots) {
    test::HostSettingsFixture f;
    f.configuration.enabledServices.push_back("remotion.inspect.v1");
    f.configuration.scheduleEnabled = true;
    f.configuration.arguments = {"--log-level", "debug"};
    f.logLines = {"Starting agent (idle budget 70%: 3 slots, 8 threads)", "Agent online as studio-mac"};
    // A Linux laptop's processor: named as it is, estimated once.
    auto environment = f.environment();
    environment.chipBrandString = [] { return std::string("AMD Ryzen 7 7840U w/ Radeon 780M Graphics"); };
    HostSettingsWindow window(f.queue, environment);
    window.resize(520, 900);
    window.present();
    window.sheet()->save();
    f.runBackground();
    QApplication::processEvents();
    // The brand string is shown in full, followed by "(estimated)" once and a line break.
    EXPECT_TRUE(window.sheet()->computeSummaryLabel()->text().startsWith(
        QStringLiteral("Detected chip: AMD Ryzen 7 7840U w/ Radeon 780M Graphics (estimated)\n")))
        << window.sheet()->computeSummaryLabel()->text().toStdString();
    saveScreenshot(window, "host-settings-sheet.png");

    window.presentAdvanced();
    auto* dialog = window.advancedDialog();
    ASSERT_NE(dialog, nullptr);
    QApplication::processEvents();
    saveScreenshot(*dialog, "advanced-host-settings.png");
    // The whole form, beyond the dialog's scrolled height.
    AdvancedHostSettingsView full(f.queue, f.environment());
    full.resize(680, 2200);
    full.show();
    QApplication::processEvents();
    saveScreenshot(full, "advanced-host-settings-full.png");
}

}  // namespace
}  // namespace vintrel
