/*
 * Tests the host's tray panel and the functions that feed it: each test fills in a HostStatus,
 * turns it into a PanelModel with panelModel, applies it with setModel and reads the rows and
 * buttons back through the panel's accessors. The primary button reports the PrimaryAction of the
 * current state through primaryTriggered, and quit through quitTriggered. The panel also saves a
 * screenshot into the test artifacts folder, and it is checked that the popped-up panel keeps its
 * height equal to its size hint as rows appear and disappear.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/HostPanelWidget.h"
#include "app/HostStatusPresentation.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

// The expected status line, symbol, button title, enabled flag and action for one phase.
struct StateCase {
    HostPhase phase;
    const char* statusLine;
    const char* symbol;
    const char* primaryTitle;
    bool primaryEnabled;
    PrimaryAction action;
};

// Starting and draining disable the button under "Host busy" but still carry togglePause. Failed
// offers start, as stopped does.
const StateCase kStateCases[] = {
    {HostPhase::stopped, "Offline", "bolt.horizontal.circle", "Start host", true, PrimaryAction::start},
    {HostPhase::starting, "Connecting", "bolt.horizontal.circle", "Host busy", false, PrimaryAction::togglePause},
    {HostPhase::online, "Online", "bolt.horizontal.circle.fill", "Pause accepting jobs", true, PrimaryAction::togglePause},
    {HostPhase::paused, "Paused (by you)", "pause.circle.fill", "Resume accepting jobs", true, PrimaryAction::togglePause},
    {HostPhase::draining, "Draining", "pause.circle.fill", "Host busy", false, PrimaryAction::togglePause},
    {HostPhase::failed, "Needs attention", "exclamationmark.triangle.fill", "Start host", true, PrimaryAction::start},
};

TEST(HostPanelWidget, RowsAndPrimaryButtonFollowEachState) {
    // One panel is reused for every phase, so each case also sees whatever the previous setModel
    // left on it.
    HostPanelWidget panel;
    for (const auto& expected : kStateCases) {
        SCOPED_TRACE(phaseWord(expected.phase));
        HostStatus status;
        status.phase = expected.phase;
        // The message is set in every phase, but only the failed phase may show it.
        status.failureMessage = "Agent exited with status 3";
        const PanelModel model = panelModel(status);
        EXPECT_EQ(model.statusSymbol, expected.symbol);
        EXPECT_EQ(model.primaryAction, expected.action);

        panel.setModel(model);
        EXPECT_EQ(panel.statusLabel()->text().toStdString(), expected.statusLine);
        EXPECT_EQ(panel.primaryButton()->text().toStdString(), expected.primaryTitle);
        EXPECT_EQ(panel.primaryButton()->isEnabled(), expected.primaryEnabled);
        // The failure row exists only in the failed state, and carries the failure's message.
        EXPECT_EQ(panel.failureLabel()->isVisibleTo(&panel), expected.phase == HostPhase::failed);
        if (expected.phase == HostPhase::failed) {
            EXPECT_EQ(panel.failureLabel()->text().toStdString(), "Agent exited with status 3");
        }
        // The fixed actions stay put in every state.
        EXPECT_EQ(panel.browserButton()->text().toStdString(), "Open Browser Control");
        EXPECT_EQ(panel.nativePanelButton()->text().toStdString(), "Open Native Panel");
        EXPECT_EQ(panel.settingsButton()->text().toStdString(), "Host Settings\u2026");
        EXPECT_EQ(panel.quitButton()->text().toStdString(), "Quit Vintrel");
    }
}

TEST(HostPanelWidget, PausedStatusLineNamesEachCombinationOfCauses) {
    struct Case {
        std::vector<std::string> causes;
        const char* line;
    };
    // No causes reads as paused by you. Given in either order, two causes come out in the same
    // order.
    const Case cases[] = {
        {{}, "Paused (by you)"},
        {{"battery power"}, "Paused (battery power)"},
        {{"thermal pressure"}, "Paused (thermal pressure)"},
        {{"thermal pressure", "battery power"}, "Paused (battery power, thermal pressure)"},
        {{"battery power", "thermal pressure"}, "Paused (battery power, thermal pressure)"},
    };
    HostPanelWidget panel;
    for (const auto& c : cases) {
        HostStatus status;
        status.phase = HostPhase::paused;
        status.pauseCauseWords = c.causes;
        // Whatever the causes, the panel's resume button stays enabled.
        panel.setModel(panelModel(status));
        EXPECT_EQ(panel.statusLabel()->text().toStdString(), c.line);
        // The panel's resume stays available; only the dashboard refuses to lift an automatic pause.
        EXPECT_TRUE(panel.primaryButton()->isEnabled());
    }
    // Causes only matter while paused.
    HostStatus online;
    online.phase = HostPhase::online;
    online.pauseCauseWords = {"battery power"};
    // Outside the paused phase, statusLine ignores the pause causes.
    EXPECT_EQ(statusLine(online), "Online");
}

TEST(HostPanelWidget, ThermalRowShowsOnlyWhenNotNominal) {
    HostPanelWidget panel;
    HostStatus status;
    // A default status carries no thermal row, so the label stays hidden.
    panel.setModel(panelModel(status));
    EXPECT_FALSE(panel.thermalLabel()->isVisibleTo(&panel));

    status.thermal = ThermalRowModel{"Hot \u2014 pausing new jobs", "thermometer.high", true};
    panel.setModel(panelModel(status));
    EXPECT_TRUE(panel.thermalLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.thermalLabel()->text().toStdString(), "Hot \u2014 pausing new jobs");
}

TEST(HostPanelWidget, PrimaryButtonReportsTheStatesAction) {
    HostPanelWidget panel;
    QSignalSpy primary(&panel, &HostPanelWidget::primaryTriggered);
    QSignalSpy quit(&panel, &HostPanelWidget::quitTriggered);

    HostStatus status;
    status.phase = HostPhase::online;
    panel.setModel(panelModel(status));
    panel.primaryButton()->click();
    status.phase = HostPhase::failed;
    panel.setModel(panelModel(status));
    panel.primaryButton()->click();
    // Qt's click() on a disabled button emits nothing, so only the online and failed clicks count.
    status.phase = HostPhase::draining;  // disabled: a click does nothing
    panel.setModel(panelModel(status));
    panel.primaryButton()->click();
    panel.quitButton()->click();

    ASSERT_EQ(primary.count(), 2);
    // The first click, while online, reports togglePause; the second, after failure, reports
    // start.
    EXPECT_EQ(primary.at(0).at(0).value<PrimaryAction>(), PrimaryAction::togglePause);
    EXPECT_EQ(primary.at(1).at(0).value<PrimaryAction>(), PrimaryAction::start);
    EXPECT_EQ(quit.count(), 1);
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// Pops up a thermally paused panel, renders it with grab() and writes it to tray-panel.png under
// the artifacts folder, which is created first if it is missing.
TEST(HostPanelWidget, ScreenshotIsSaved) {
    HostPanelWidget panel;
    HostStatus status;
    status.phase = HostPhase::paused;
    status.pauseCauseWords = {"thermal pressure"};
    status.thermal = thermalRowModel(ThermalPressureLevel::serious);
    panel.setModel(panelModel(status));
    // The panel is shown at a screen point so that grab() renders it at its laid-out size.
    panel.popUpAt(QPoint(400, 30));
    const QPixmap shot = panel.grab();
    ASSERT_FALSE(shot.isNull());
    const std::filesystem::path folder = test::artifactsDir();
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shot.save(QString::fromStdString((folder / "tray-panel.png").string()), "PNG"));
    panel.hide();
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// A hidden panel is laid out when it opens; an open one follows its rows as they come and go.
TEST(HostPanelWidget, FitsItsRowsWhenItOpensAndWhileItIsOpen) {
    HostPanelWidget panel;
    HostStatus status;
    status.phase = HostPhase::stopped;
    panel.setModel(panelModel(status));
    // Popping up lays the panel out; its height then equals the size hint.
    panel.popUpAt(QPoint(400, 30));
    const int withoutFailure = panel.height();
    EXPECT_EQ(panel.height(), panel.sizeHint().height());

    status.phase = HostPhase::failed;
    status.failureMessage = "Agent exited with status 3";
    // Turning to failed while open adds the failure row, and the panel grows to the new hint.
    panel.setModel(panelModel(status));
    EXPECT_GT(panel.height(), withoutFailure);
    EXPECT_EQ(panel.height(), panel.sizeHint().height());
    panel.hide();

    // Changed while hidden: sized for the new rows once it opens again.
    status.phase = HostPhase::stopped;
    // This change happens while the panel is hidden; the height drops back to the height without
    // the failure row only when it opens again.
    panel.setModel(panelModel(status));
    panel.popUpAt(QPoint(400, 30));
    EXPECT_EQ(panel.height(), withoutFailure);
    panel.hide();
}

}  // namespace
}  // namespace vintrel
