#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/DashboardWindow.h"
#include "app/HostBenchmarkCardView.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

HostComputeBudgetPolicy::ResolvedComputeBudget budget(const std::string& chip, std::int64_t percent, bool inUse,
                                                      std::int64_t slotCount) {
    HostComputeBudgetPolicy::ResolvedComputeBudget result;
    result.chipClass = chip;
    result.appliedCpuPercent = percent;
    result.appliedBudgetKind = inUse ? HostComputeBudgetPolicy::ResolvedComputeBudget::BudgetKind::inUse
                                     : HostComputeBudgetPolicy::ResolvedComputeBudget::BudgetKind::idle;
    result.effectiveMaxSlots = slotCount;
    return result;
}

const Rgba kGreen{0.30, 0.72, 0.48, 1};
const Rgba kOrangeStart{0.90, 0.45, 0.28, 1};
const Rgba kGray{0.5, 0.5, 0.5, 1};

TEST(DashboardStatusModel, FollowsEachState) {
    struct Case {
        HostPhase phase;
        std::vector<std::string> causes;
        const char* line;
        Rgba dot;
        const char* symbol;
        Rgba gradientStart;
        bool enabled;
        const char* accessibility;
        PrimaryAction action;
    };
    const Case cases[] = {
        {HostPhase::stopped, {}, "Offline", {1, 1, 1, 0.35}, "play.fill", kGreen, true, "Start host", PrimaryAction::start},
        {HostPhase::starting, {}, "Connecting", {0.45, 0.70, 1.00, 1}, "pause.fill", kGray, false, "Host busy", PrimaryAction::togglePause},
        {HostPhase::online, {}, "Online", {0.35, 0.82, 0.55, 1}, "pause.fill", kOrangeStart, true, "Pause accepting jobs", PrimaryAction::togglePause},
        {HostPhase::paused, {}, "Paused (by you)", {0.95, 0.72, 0.28, 1}, "play.fill", kGreen, true, "Resume accepting jobs", PrimaryAction::togglePause},
        {HostPhase::paused, {"battery power"}, "Paused (battery power)", {0.95, 0.72, 0.28, 1}, "play.fill", kGreen, false, "Resume accepting jobs", PrimaryAction::togglePause},
        {HostPhase::draining, {}, "Draining", {0.95, 0.72, 0.28, 1}, "pause.fill", kGray, false, "Host busy", PrimaryAction::togglePause},
        {HostPhase::failed, {}, "Needs attention", {1.00, 0.40, 0.35, 1}, "play.fill", kGreen, true, "Start host", PrimaryAction::start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HostStatus status;
        status.phase = c.phase;
        status.pauseCauseWords = c.causes;
        status.failureMessage = "Agent exited with status 3";
        const auto model = dashboardStatusModel(status);
        EXPECT_EQ(model.statusLine, c.line);
        EXPECT_EQ(model.statusColor, c.dot);
        EXPECT_EQ(model.playPauseSymbol, c.symbol);
        EXPECT_EQ(model.playPauseShifted, std::string(c.symbol) == "play.fill");
        EXPECT_EQ(model.gradientStart, c.gradientStart);
        EXPECT_EQ(model.playPauseEnabled, c.enabled);
        EXPECT_EQ(model.accessibilityLabel, c.accessibility);
        EXPECT_EQ(model.action, c.action);
    }
}

TEST(DashboardStatusModel, ComputeLineFollowsBudgetAndPresence) {
    HostStatus status;
    EXPECT_FALSE(dashboardStatusModel(status).computeLine.has_value());  // stopped, never started

    status.phase = HostPhase::online;
    EXPECT_EQ(dashboardStatusModel(status).computeLine, "In-use CPU budget applies when you restart");
    status.userActive = false;
    EXPECT_EQ(dashboardStatusModel(status).computeLine, "Idle CPU budget applies when you restart");

    status.computeBudgetCaption = computeBudgetCaption(budget("M3 Max", 35, true, 2));
    EXPECT_EQ(dashboardStatusModel(status).computeLine, "M3 Max \u00B7 35% in-use \u00B7 2 slots");
    status.phase = HostPhase::stopped;  // a budget of an earlier run is still shown
    EXPECT_EQ(dashboardStatusModel(status).computeLine, "M3 Max \u00B7 35% in-use \u00B7 2 slots");

    EXPECT_EQ(computeBudgetCaption(budget("M2", 70, false, 1)), "M2 \u00B7 70% idle \u00B7 1 slot");
    EXPECT_EQ(computeBudgetCaption(budget("M2", 70, false, 0)), "M2 \u00B7 70% idle \u00B7 0 slots");
}

TEST(DashboardStatusModel, ThermalRowFollowsTheLevel) {
    EXPECT_FALSE(thermalRowModel(ThermalPressureLevel::nominal).has_value());
    EXPECT_EQ(thermalRowModel(ThermalPressureLevel::fair), (ThermalRowModel{"Warm", "thermometer.medium", false}));
    EXPECT_EQ(thermalRowModel(ThermalPressureLevel::serious),
              (ThermalRowModel{"Hot \u2014 pausing new jobs", "thermometer.high", true}));
    EXPECT_EQ(thermalRowModel(ThermalPressureLevel::critical),
              (ThermalRowModel{"Critical \u2014 pausing new jobs", "flame.fill", true}));
}

TEST(DashboardWindow, ShowsTheModelAndReportsPresses) {
    DashboardWindow window;
    EXPECT_EQ(window.windowTitle().toStdString(), "Vintrel Host");
    EXPECT_GE(window.minimumWidth(), 420);
    EXPECT_GE(window.minimumHeight(), 680);
    QSignalSpy pressed(&window, &DashboardWindow::playPauseTriggered);
    QSignalSpy settings(&window, &DashboardWindow::settingsTriggered);

    HostStatus status;
    status.phase = HostPhase::paused;
    status.pauseCauseWords = {"thermal pressure", "battery power"};
    status.thermal = thermalRowModel(ThermalPressureLevel::fair);
    window.setStatus(dashboardStatusModel(status));
    EXPECT_EQ(window.statusLabel()->text().toStdString(), "Paused (battery power, thermal pressure)");
    EXPECT_TRUE(window.thermalLabel()->isVisibleTo(&window));
    EXPECT_EQ(window.thermalLabel()->text().toStdString(), "Warm");
    EXPECT_FALSE(window.playPauseButton()->isEnabled());
    window.playPauseButton()->click();
    EXPECT_EQ(pressed.count(), 0);

    status = HostStatus{};
    window.setStatus(dashboardStatusModel(status));
    EXPECT_FALSE(window.thermalLabel()->isVisibleTo(&window));
    EXPECT_FALSE(window.computeLabel()->isVisibleTo(&window));
    EXPECT_EQ(window.playPauseButton()->accessibleName().toStdString(), "Start host");
    window.playPauseButton()->click();
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).value<PrimaryAction>(), PrimaryAction::start);

    window.gearButton()->click();
    EXPECT_EQ(settings.count(), 1);

    EXPECT_FALSE(window.errorLabel()->isVisibleTo(&window));
    window.setErrorMessage(std::string("The device token is invalid."));
    EXPECT_TRUE(window.errorLabel()->isVisibleTo(&window));
    window.setErrorMessage(std::nullopt);
    EXPECT_FALSE(window.errorLabel()->isVisibleTo(&window));
}

TEST(DashboardWindow, EarningsBlockShowsEachKind) {
    DashboardWindow window;
    window.setEarnings(earningsBlockModel("", {}));
    EXPECT_EQ(window.earningsLabel()->text().toStdString(), "Pair this computer in Settings to see earnings");

    EarningsPanelState loading;
    loading.earningsLoading = true;
    window.setEarnings(earningsBlockModel("vt_device_x", loading));
    EXPECT_TRUE(window.earningsSpinner()->isVisibleTo(&window));
    EXPECT_FALSE(window.earningsLabel()->isVisibleTo(&window));

    EarningsPanelState figure;
    figure.earnings = EarningsFigure{"$12.35", "Acme Render"};
    window.setEarnings(earningsBlockModel("vt_device_x", figure));
    EXPECT_EQ(window.earningsLabel()->text().toStdString(), "$12.35");
    EXPECT_EQ(window.earningsCaptionLabel()->text().toStdString(), "Acme Render");
    EXPECT_FALSE(window.earningsSpinner()->isVisibleTo(&window));

    window.setEarnings(earningsBlockModel("vt_device_x", EarningsPanelState{}));
    EXPECT_EQ(window.earningsLabel()->text().toStdString(), "Earnings unavailable");
}

// Six passed tests: more rows than an 800-pixel screen leaves room for beside the rest of the
// dashboard, few enough to show whole under the list's own cap where the screen is taller.
BenchmarkCardModel sixPassedTests() {
    BenchmarkCardModel benchmark;
    for (const char* id : {"cpu", "memory", "scratch_disk", "ffmpeg_stitch", "ffmpeg_transcode", "remotion"}) {
        benchmark.rows.push_back({id, id, "Passed", "", "circle.dashed", {1, 1, 1, 0.35}});
    }
    benchmark.hostRunning = true;
    return benchmark;
}

// Opening the benchmark card's full list makes the window taller, so the list shows its rows and
// the card's buttons stay below it.
TEST(DashboardWindowOnADesktopScreen, TheWindowGrowsToShowTheOpenResultsList) {
    DashboardWindow window;
    window.benchmarkCard()->setModel(sixPassedTests());
    window.show();
    const int closedHeight = window.height();
    window.benchmarkCard()->disclosure()->click();
    QCoreApplication::sendPostedEvents();
    QScrollArea* list = window.benchmarkCard()->allRowsScroll();
    EXPECT_GT(window.height(), closedHeight);
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);  // six rows fit without scrolling
    const QPoint listBottom = list->mapTo(&window, QPoint(0, list->height()));
    const QPoint buttonTop = window.benchmarkCard()->runAgainButton()->mapTo(&window, QPoint(0, 0));
    EXPECT_GE(buttonTop.y(), listBottom.y());
}

// On an 800-pixel screen the open list would take the window past the screen's bottom, cutting off
// the start button and the message under it: the window stops at the available height and the
// list scrolls within it.
TEST(DashboardWindowOnALaptopScreen, TheOpenResultsListScrollsWithinTheScreensHeight) {
    DashboardWindow window;
    window.benchmarkCard()->setModel(sixPassedTests());
    window.setErrorMessage(std::string("The agent could not start."));
    window.show();
    window.benchmarkCard()->disclosure()->click();
    QCoreApplication::sendPostedEvents();  // the layout settles, as the event loop lets it

    // The laptop screen of screens/laptop-800.json, not the offscreen platform's default one (which
    // is 800 pixels high as well): without its configuration this test would prove nothing.
    ASSERT_EQ(window.screen()->name().toStdString(), "laptop");
    ASSERT_EQ(window.screen()->geometry(), QRect(0, 0, 1280, 800));
    const int available = window.screen()->availableGeometry().height();
    EXPECT_LE(window.frameGeometry().height(), available);
    EXPECT_LE(window.minimumHeight(), window.height());
    QScrollArea* list = window.benchmarkCard()->allRowsScroll();
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);  // the rows that do not fit scroll
    EXPECT_GE(list->height(), HostBenchmarkCardView::kAllResultsMinimumHeight);
    // Everything below the list is still inside the window, in order.
    const int listBottom = list->mapTo(&window, QPoint(0, list->height())).y();
    EXPECT_GE(window.benchmarkCard()->runAgainButton()->mapTo(&window, QPoint(0, 0)).y(), listBottom);
    const QWidget* button = window.playPauseButton();
    const int buttonTop = button->mapTo(&window, QPoint(0, 0)).y();
    const QLabel* message = window.errorLabel();
    const int messageTop = message->mapTo(&window, QPoint(0, 0)).y();
    EXPECT_GE(buttonTop, listBottom);
    EXPECT_GE(messageTop, buttonTop + button->height());
    EXPECT_LE(messageTop + message->height(), window.height());
}

// Every line the dashboard can show: online with a thermal row and a budget, an earnings figure,
// one failed test above the six results, and the open list of all results.
void showEveryLine(DashboardWindow& window) {
    HostStatus status;
    status.phase = HostPhase::online;
    status.computeBudgetCaption = computeBudgetCaption(budget("AMD Ryzen 7 7840U", 35, true, 2));
    status.thermal = ThermalRowModel{"Warm", "thermometer.medium", false};
    window.setStatus(dashboardStatusModel(status));
    EarningsPanelState earnings;
    earnings.earnings = EarningsFigure{"$12.35", "Acme Render"};
    window.setEarnings(earningsBlockModel("vt_device_x", earnings));
    BenchmarkCardModel benchmark = sixPassedTests();
    benchmark.summary = "1 test failed";
    benchmark.rows[2].statusLabel = "Failed";
    benchmark.failedRows = {benchmark.rows[2]};
    window.benchmarkCard()->setModel(benchmark);
    window.benchmarkCard()->disclosure()->click();
    window.show();
    QCoreApplication::sendPostedEvents();  // the layout settles, as the event loop lets it
}

// With every line of the dashboard showing, even the shortest open list leaves more than an
// 800-pixel screen holds: the window still stops at the screen, nothing is laid over anything
// else, and the content scrolls so that the start button and the message stay reachable.
TEST(DashboardWindowOnALaptopScreen, WhatTheShortenedListCannotSaveScrollsAsAWhole) {
    DashboardWindow window;
    window.setErrorMessage(std::string("The agent could not start."));
    showEveryLine(window);

    EXPECT_LE(window.frameGeometry().height(), window.screen()->availableGeometry().height());
    auto* content = window.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->verticalScrollBar()->maximum(), 0);
    QScrollArea* list = window.benchmarkCard()->allRowsScroll();
    EXPECT_EQ(list->height(), HostBenchmarkCardView::kAllResultsMinimumHeight);
    // Top to bottom, each part below the one before it, the last one inside the scrolled content.
    auto top = [&](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)).y(); };
    auto bottom = [&](const QWidget* widget) { return top(widget) + widget->height(); };
    EXPECT_GE(top(window.benchmarkCard()->runAgainButton()), bottom(list));
    EXPECT_GE(top(window.playPauseButton()), bottom(window.benchmarkCard()));
    EXPECT_GE(top(window.errorLabel()), bottom(window.playPauseButton()));
    EXPECT_LE(window.errorLabel()->geometry().bottom(), content->widget()->height());
}

// The dashboard as a newcomer sees it with the full list open, on a screen with room for it.
TEST(DashboardWindowOnADesktopScreen, ScreenshotIsSaved) {
    DashboardWindow window;
    showEveryLine(window);
    const QPixmap shot = window.grab();
    ASSERT_FALSE(shot.isNull());
    const std::filesystem::path folder = test::artifactsDir();
    std::filesystem::create_directories(folder);
    const auto file = folder / "dashboard-window.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
}

}  // namespace
}  // namespace vintrel
