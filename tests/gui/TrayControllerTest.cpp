/*
 * Drives a TrayController built over a HostPanelWidget by feeding it panel models made from
 * HostStatus values. The tests then read back the tray menu's visible texts, trigger its actions
 * and paint its icon. The menu must mirror the panel's rows and actions, and its actions must emit
 * the panel's own signals. The icon must stand out on light and dark backgrounds for several
 * phases. visibleTexts, actionNamed and pixelsStandingOutOn are the readers the tests share.
 */
#include <QAction>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/HostPanelWidget.h"
#include "app/TrayController.h"

namespace vintrel {
namespace {

QStringList visibleTexts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        // Hidden actions and separators are left out, so the list holds only what a person would
        // see.
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    }
    return texts;
}

QAction* actionNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        // Returns the first action whose text matches exactly, visible or not, and nullptr when
        // none does.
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
    // A failed host with fair thermal pressure lists its status, the thermal word and the failure
    // message, then the actions, with "Start host" as the primary action.
    EXPECT_EQ(visibleTexts(*tray.menu()),
              (QStringList{"Needs attention", "Warm", "Agent exited with status 3", "Start host",
                           "Open Browser Control", "Open Native Panel", "Host Settings\u2026", "Quit Vintrel"}));
    EXPECT_FALSE(tray.icon()->icon().isNull());

    // Reset to a fresh status, so the failure and thermal fields from the first model do not carry
    // over.
    status = HostStatus{};
    status.phase = HostPhase::draining;
    tray.setModel(panelModel(status));
    EXPECT_EQ(visibleTexts(*tray.menu()).first().toStdString(), "Draining");
    ASSERT_NE(actionNamed(*tray.menu(), "Host busy"), nullptr);
    // While the host drains, the primary action reads "Host busy" and is disabled.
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
    // For an online host the primary action reads "Pause accepting jobs" and must arrive as
    // togglePause on the panel's primaryTriggered signal.
    actionNamed(*tray.menu(), "Pause accepting jobs")->trigger();
    actionNamed(*tray.menu(), "Open Browser Control")->trigger();
    actionNamed(*tray.menu(), "Quit Vintrel")->trigger();
    ASSERT_EQ(primary.count(), 1);
    EXPECT_EQ(primary.at(0).at(0).value<PrimaryAction>(), PrimaryAction::togglePause);
    EXPECT_EQ(browser.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

// How many pixels of the tray icon, laid over a panel of colour background, differ from it by
// more than half the grey scale: what the eye finds of it there.
int pixelsStandingOutOn(const QIcon& icon, const QColor& background) {
    // The icon is painted over the whole 22 by 22 panel.
    QImage panel(22, 22, QImage::Format_ARGB32);
    panel.fill(background);
    {
        QPainter painter(&panel);
        icon.paint(&painter, panel.rect());
    }
    int standing = 0;
    for (int y = 0; y < panel.height(); ++y) {
        for (int x = 0; x < panel.width(); ++x) {
            // A pixel counts when its grey level differs from the background's by more than 128; a
            // black pixel on white (grey 0 against 255) counts, and one at grey 140 does not.
            standing += std::abs(qGray(panel.pixel(x, y)) - qGray(background.rgb())) > 128 ? 1 : 0;
        }
    }
    return standing;
}

TEST(TrayController, TheIconReadsOnLightAndDarkPanels) {
    HostPanelWidget panel;
    TrayController tray(panel);
    for (const HostPhase phase : {HostPhase::online, HostPhase::stopped, HostPhase::failed}) {
        HostStatus status;
        status.phase = phase;
        tray.setModel(panelModel(status));
        for (const QColor& background : {QColor(Qt::white), QColor(240, 240, 240), QColor(Qt::black), QColor(50, 50, 50)}) {
            SCOPED_TRACE(panelModel(status).statusSymbol + " on " + background.name().toStdString());
            // More than 10 of the 484 pixels must stand out on both the near-white and the
            // near-black panels.
            EXPECT_GT(pixelsStandingOutOn(tray.icon()->icon(), background), 10);
        }
    }
}

}  // namespace
}  // namespace vintrel
