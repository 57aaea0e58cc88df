#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/HostPanelWidget.h"
#include "app/TrayController.h"

namespace vintrel {
namespace {

QStringList visibleTexts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    }
    return texts;
}

QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

TEST(TrayController, TheMenuOffersThePanelsRowsAndActions) {
    HostPanelWidget panel;
    TrayController tray(panel);
    EXPECT_EQ(tray.icon()->toolTip().toStdString(), "Vintrel");

    HostStatus status;
    status.phase = HostPhase::failed;
    status.failureMessage = "Agent exited with status 3";
    status.thermal = thermalRowModel(ThermalPressureLevel::fair);
    tray.setModel(panelModel(status));
    EXPECT_EQ(visibleTexts(*tray.menu()),
              (QStringList{"Needs attention", "Warm", "Agent exited with status 3", "Start host",
                           "Open Browser Control", "Open Native Panel", "Host Settings\u2026", "Quit Vintrel"}));
    EXPECT_FALSE(tray.icon()->icon().isNull());

    status = HostStatus{};
    status.phase = HostPhase::draining;
    tray.setModel(panelModel(status));
    EXPECT_EQ(visibleTexts(*tray.menu()).first().toStdString(), "Draining");
    ASSERT_NE(actionNamed(*tray.menu(), "Host busy"), nullptr);
    EXPECT_FALSE(actionNamed(*tray.menu(), "Host busy")->isEnabled());
}

TEST(TrayController, MenuActionsReachTheSameSignalsAsThePanel) {
    HostPanelWidget panel;
    TrayController tray(panel);
    QSignalSpy primary(&panel, &HostPanelWidget::primaryTriggered);
    QSignalSpy browser(&panel, &HostPanelWidget::openBrowserControlTriggered);
    QSignalSpy quit(&panel, &HostPanelWidget::quitTriggered);

    HostStatus status;
    status.phase = HostPhase::online;
    tray.setModel(panelModel(status));
    actionNamed(*tray.menu(), "Pause accepting jobs")->trigger();
    actionNamed(*tray.menu(), "Open Browser Control")->trigger();
    actionNamed(*tray.menu(), "Quit Vintrel")->trigger();
    ASSERT_EQ(primary.count(), 1);
    EXPECT_EQ(primary.at(0).at(0).value<PrimaryAction>(), PrimaryAction::togglePause);
    EXPECT_EQ(browser.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

}  // namespace
}  // namespace vintrel
