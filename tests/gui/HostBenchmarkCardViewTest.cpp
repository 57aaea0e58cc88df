/*
 * Tests the benchmark card widget and the model builder that feeds it. Most tests build a
 * BenchmarkCardModel by hand, hand it to HostBenchmarkCardView::setModel, then read back labels,
 * row areas and buttons through the card's accessors; rows are found by their "benchmarkRow_"
 * object names. QSignalSpy records the test IDs that each button sends through rerunRequested. The
 * last test checks benchmarkCardModel itself: how the agent's saved state and the host phase
 * become rows, a summary and the running and busy flags.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/HostBenchmarkCardView.h"

namespace vintrel {
namespace {

// Only the id and status vary between rows. The accessible-name check further down relies on the
// label and detail strings being built from the id.
BenchmarkRowModel row(const std::string& id, const std::string& status) {
    return {id, "Label " + id, status, "detail of " + id, "circle.dashed", {1, 1, 1, 0.35}};
}

// allTestIDs names "gpu", which has no row, so the list that Run again sends can be told apart
// from the rows on screen. failedRows copies rows 1 and 2 in row order.
BenchmarkCardModel modelWithTwoFailures() {
    BenchmarkCardModel model;
    model.summary = "2 tests failed";
    model.rows = {row("cpu", "Passed"), row("scratch_disk", "Failed"), row("ffmpeg_stitch", "Failed")};
    model.failedRows = {model.rows[1], model.rows[2]};
    model.hostRunning = true;
    model.allTestIDs = {"cpu", "scratch_disk", "ffmpeg_stitch", "gpu"};
    return model;
}

// The test rows drawn in an area.
qsizetype rowsIn(const QWidget* area) {
    // Only direct children with the row prefix are counted, so the widgets inside each row and the
    // "more not shown" label are left out.
    return area->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^benchmarkRow_")), Qt::FindDirectChildrenOnly)
        .size();
}

TEST(HostBenchmarkCardView, FailedTestsAreListedAndReRunInRowOrder) {
    HostBenchmarkCardView card;
    // Each emission is recorded with argument 0 holding the list of test IDs.
    QSignalSpy rerun(&card, &HostBenchmarkCardView::rerunRequested);
    card.setModel(modelWithTwoFailures());

    EXPECT_EQ(card.summaryLabel()->text().toStdString(), "2 tests failed");
    EXPECT_TRUE(card.failedRowsArea()->isVisibleTo(&card));
    EXPECT_EQ(rowsIn(card.failedRowsArea()), 2);
    auto* failedRow = card.failedRowsArea()->findChild<QWidget*>(QStringLiteral("benchmarkRow_scratch_disk"));
    ASSERT_NE(failedRow, nullptr);
    EXPECT_EQ(failedRow->accessibleName().toStdString(), "Label scratch_disk: Failed. detail of scratch_disk");
    EXPECT_TRUE(card.rerunFailedButton()->isVisibleTo(&card));
    EXPECT_FALSE(card.hintLabel()->isVisibleTo(&card));
    EXPECT_FALSE(card.spinner()->isVisibleTo(&card));

    // Rerun failed sends the failed rows' IDs; Run again sends allTestIDs, including "gpu", which
    // has no row.
    card.rerunFailedButton()->click();
    card.runAgainButton()->click();
    ASSERT_EQ(rerun.count(), 2);
    EXPECT_EQ(rerun.at(0).at(0).toStringList(), (QStringList{"scratch_disk", "ffmpeg_stitch"}));
    EXPECT_EQ(rerun.at(1).at(0).toStringList(), (QStringList{"cpu", "scratch_disk", "ffmpeg_stitch", "gpu"}));
}

TEST(HostBenchmarkCardView, ButtonsAreOffWhileStoppedOrBusy) {
    HostBenchmarkCardView card;
    BenchmarkCardModel model;
    model.summary = "Waiting for first benchmark";
    model.rows = {row("cpu", "Not run")};
    // A default model has hostRunning and busy both false. Run again stays visible but disabled
    // and the hint says why; Rerun failed is hidden because nothing failed.
    card.setModel(model);  // host stopped, nothing failed
    EXPECT_FALSE(card.rerunFailedButton()->isVisibleTo(&card));
    EXPECT_TRUE(card.runAgainButton()->isVisibleTo(&card));
    EXPECT_FALSE(card.runAgainButton()->isEnabledTo(&card));
    EXPECT_TRUE(card.hintLabel()->isVisibleTo(&card));
    EXPECT_EQ(card.hintLabel()->text().toStdString(), "Start the host to run the benchmark.");

    // A running but busy host shows the spinner in place of the hint and keeps the button
    // disabled. Only running and not busy enables it.
    model.hostRunning = true;
    model.busy = true;
    card.setModel(model);
    EXPECT_TRUE(card.spinner()->isVisibleTo(&card));
    EXPECT_FALSE(card.runAgainButton()->isEnabledTo(&card));
    EXPECT_FALSE(card.hintLabel()->isVisibleTo(&card));

    model.busy = false;
    card.setModel(model);
    EXPECT_TRUE(card.runAgainButton()->isEnabledTo(&card));
}

TEST(HostBenchmarkCardView, AllResultsOpenBehindTheDisclosure) {
    HostBenchmarkCardView card;
    card.setModel(modelWithTwoFailures());
    // The all-results area stays hidden until the disclosure is clicked. It then holds every row,
    // the passed one too: 3 rows against 2 in the failed area.
    EXPECT_FALSE(card.allRowsArea()->isVisibleTo(&card));
    card.disclosure()->click();
    EXPECT_TRUE(card.allRowsArea()->isVisibleTo(&card));
    EXPECT_EQ(rowsIn(card.allRowsArea()), 3);
    EXPECT_FALSE(card.captionLabel()->isVisibleTo(&card));
}

// Squeezed to its smallest, as the dashboard's column does, the open list still shows its rows
// whole up to its cap, and scrolls past it.
TEST(HostBenchmarkCardView, TheOpenListShowsItsRowsUpToItsCap) {
    // The two counts aim at the two branches below. Which branch runs is decided by the measured
    // height of the rows, not assumed.
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        HostBenchmarkCardView card;
        BenchmarkCardModel model;
        for (int i = 0; i < count; ++i) model.rows.push_back(row("t" + std::to_string(i), "Passed"));
        card.setModel(model);
        card.disclosure()->click();
        // Sizing to the minimum height hint squeezes the scroll area as far as the layout allows;
        // show() makes the geometry real.
        card.resize(420, card.minimumSizeHint().height());
        card.show();
        QScrollArea* scroll = card.allRowsScroll();
        const int rowsHeight = card.allRowsArea()->sizeHint().height();
        // Under the cap, the viewport holds every row and the scroll bar's maximum of 0 means it
        // cannot scroll. Over the cap, the scroll area is exactly the cap tall and scrolls.
        if (rowsHeight <= HostBenchmarkCardView::kAllResultsMaximumHeight) {
            EXPECT_GE(scroll->viewport()->height(), rowsHeight);
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        } else {
            EXPECT_EQ(scroll->height(), HostBenchmarkCardView::kAllResultsMaximumHeight);
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        }
    }
}

// An agent reporting thousands of tests costs a bounded number of widgets (each costs tens of
// kilobytes); the rest are counted under the list, and re-running still covers every test.
TEST(HostBenchmarkCardView, ThousandsOfTestsDrawABoundedNumberOfRows) {
    // Ten failed rows are drawn in both areas, 20 row widgets in all, and ten is below the cap, so
    // no "more" label shows.
    HostBenchmarkCardView small;
    BenchmarkCardModel few;
    for (int i = 0; i < 10; ++i) few.rows.push_back(row("t" + std::to_string(i), "Failed"));
    few.failedRows = few.rows;
    small.setModel(few);
    const auto smallWidgets = small.findChildren<QWidget*>().size();
    EXPECT_FALSE(small.allMoreLabel()->isVisibleTo(small.allRowsArea()));

    HostBenchmarkCardView card;
    QSignalSpy rerun(&card, &HostBenchmarkCardView::rerunRequested);
    BenchmarkCardModel many;
    for (int i = 0; i < 9000; ++i) many.rows.push_back(row("t" + std::to_string(i), "Failed"));
    many.failedRows = many.rows;
    many.hostRunning = true;
    card.setModel(many);
    card.disclosure()->click();

    EXPECT_EQ(rowsIn(card.allRowsArea()), static_cast<qsizetype>(HostBenchmarkCardView::kMaximumRows));
    EXPECT_EQ(rowsIn(card.failedRowsArea()), static_cast<qsizetype>(HostBenchmarkCardView::kMaximumRows));
    // A fixed number of widgets per drawn row, whatever the number of tests.
    const auto perRow = (small.findChildren<QWidget*>().size() - HostBenchmarkCardView().findChildren<QWidget*>().size()) / 20;
    // The bound is two areas, each capped at kMaximumRows, at the measured cost per row. 9000
    // tests give 9000 − 100 = 8900 in the labels below, so the cap is 100 drawn rows per area.
    EXPECT_LE(card.findChildren<QWidget*>().size(), smallWidgets + perRow * 2 * static_cast<qsizetype>(HostBenchmarkCardView::kMaximumRows));
    EXPECT_TRUE(card.allMoreLabel()->isVisibleTo(&card));
    EXPECT_EQ(card.allMoreLabel()->text().toStdString(), "8900 more not shown");
    EXPECT_EQ(card.failedMoreLabel()->text().toStdString(), "8900 more not shown");
    // Re-running is not limited to the drawn rows: all 9000 failed IDs are sent.
    card.rerunFailedButton()->click();
    ASSERT_EQ(rerun.count(), 1);
    EXPECT_EQ(rerun.at(0).at(0).toStringList().size(), 9000);
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// benchmarkCardModel combines the agent's optional state with the host phase. Paused and online
// count as running, draining does not, and a running benchmark phase makes the card busy.
TEST(BenchmarkCardModel, FollowsTheAgentsStateAndTheHostState) {
    // No state file yet: every known test not run, nothing failed, the host not running.
    const auto empty = benchmarkCardModel(std::nullopt, HostPhase::stopped);
    EXPECT_EQ(empty.summary, "Waiting for first benchmark");
    // With no state there is one row for each known test, eight in all, each marked not run.
    EXPECT_EQ(empty.rows.size(), 8u);
    EXPECT_TRUE(empty.failedRows.empty());
    EXPECT_FALSE(empty.buttonsEnabled());
    EXPECT_EQ(empty.rows.front().symbol, "circle.dashed");
    EXPECT_EQ(empty.allTestIDs, HostBenchmarkPresentation::allTestIDs());

    HostBenchmarkState state;
    state.schema = 1;
    state.phase = HostBenchmarkState::Phase::idle;
    const auto ids = HostBenchmarkPresentation::allTestIDs();
    // Tests are keyed by ID. ids[0] and ids[2] fail and ids[1] passes; the rest keep their default
    // status.
    state.tests[ids[0]].status = HostBenchmarkState::TestStatus::failed;
    state.tests[ids[0]].reason = "disk full";
    state.tests[ids[1]].status = HostBenchmarkState::TestStatus::passed;
    state.tests[ids[2]].status = HostBenchmarkState::TestStatus::failed;
    const auto paused = benchmarkCardModel(state, HostPhase::paused);
    EXPECT_TRUE(paused.hostRunning);  // a paused host counts as running
    EXPECT_TRUE(paused.buttonsEnabled());
    EXPECT_EQ(paused.failedTestIDs(), (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(paused.failedRows.front().symbol, "xmark.circle.fill");
    EXPECT_EQ(paused.failedRows.front().color, (Rgba{1.00, 0.45, 0.40, 1}));
    EXPECT_EQ(paused.rows[1].symbol, "checkmark.circle.fill");

    state.phase = HostBenchmarkState::Phase::running;
    state.runningTest = ids[3];
    const auto running = benchmarkCardModel(state, HostPhase::online);
    EXPECT_TRUE(running.busy);
    EXPECT_FALSE(running.buttonsEnabled());
    // rfind at position 0 returning 0 means the summary starts with the prefix; the name of the
    // running test follows it.
    EXPECT_EQ(running.summary.rfind("Benchmark running: ", 0), 0u);
    // The same running state on a draining host is not counted as running.
    EXPECT_FALSE(benchmarkCardModel(state, HostPhase::draining).hostRunning);
}

}  // namespace
}  // namespace vintrel
