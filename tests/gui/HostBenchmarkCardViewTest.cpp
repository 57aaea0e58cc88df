#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/HostBenchmarkCardView.h"

namespace vintrel {
namespace {

BenchmarkRowModel row(const std::string& id, const std::string& status) {
    return {id, "Label " + id, status, "detail of " + id, "circle.dashed", {1, 1, 1, 0.35}};
}

BenchmarkCardModel modelWithTwoFailures() {
    BenchmarkCardModel model;
    model.summary = "2 tests failed";
    model.rows = {row("cpu", "Passed"), row("scratch_disk", "Failed"), row("ffmpeg_stitch", "Failed")};
    model.failedRows = {model.rows[1], model.rows[2]};
    model.hostRunning = true;
    model.allTestIDs = {"cpu", "scratch_disk", "ffmpeg_stitch", "gpu"};
    return model;
}

TEST(HostBenchmarkCardView, FailedTestsAreListedAndReRunInRowOrder) {
    HostBenchmarkCardView card;
    QSignalSpy rerun(&card, &HostBenchmarkCardView::rerunRequested);
    card.setModel(modelWithTwoFailures());

    EXPECT_EQ(card.summaryLabel()->text().toStdString(), "2 tests failed");
    EXPECT_TRUE(card.failedRowsArea()->isVisibleTo(&card));
    EXPECT_EQ(card.failedRowsArea()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
    auto* failedRow = card.failedRowsArea()->findChild<QWidget*>(QStringLiteral("benchmarkRow_scratch_disk"));
    ASSERT_NE(failedRow, nullptr);
    EXPECT_EQ(failedRow->accessibleName().toStdString(), "Label scratch_disk: Failed. detail of scratch_disk");
    EXPECT_TRUE(card.rerunFailedButton()->isVisibleTo(&card));
    EXPECT_FALSE(card.hintLabel()->isVisibleTo(&card));
    EXPECT_FALSE(card.spinner()->isVisibleTo(&card));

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
    card.setModel(model);  // host stopped, nothing failed
    EXPECT_FALSE(card.rerunFailedButton()->isVisibleTo(&card));
    EXPECT_TRUE(card.runAgainButton()->isVisibleTo(&card));
    EXPECT_FALSE(card.runAgainButton()->isEnabledTo(&card));
    EXPECT_TRUE(card.hintLabel()->isVisibleTo(&card));
    EXPECT_EQ(card.hintLabel()->text().toStdString(), "Start the host to run the benchmark.");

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
    EXPECT_FALSE(card.allRowsArea()->isVisibleTo(&card));
    card.disclosure()->click();
    EXPECT_TRUE(card.allRowsArea()->isVisibleTo(&card));
    EXPECT_EQ(card.allRowsArea()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    EXPECT_FALSE(card.captionLabel()->isVisibleTo(&card));
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

TEST(BenchmarkCardModel, FollowsTheAgentsStateAndTheHostState) {
    // No state file yet: every known test not run, nothing failed, the host not running.
    const auto empty = benchmarkCardModel(std::nullopt, HostPhase::stopped);
    EXPECT_EQ(empty.summary, "Waiting for first benchmark");
    EXPECT_EQ(empty.rows.size(), 8u);
    EXPECT_TRUE(empty.failedRows.empty());
    EXPECT_FALSE(empty.buttonsEnabled());
    EXPECT_EQ(empty.rows.front().symbol, "circle.dashed");
    EXPECT_EQ(empty.allTestIDs, HostBenchmarkPresentation::allTestIDs());

    HostBenchmarkState state;
    state.schema = 1;
    state.phase = HostBenchmarkState::Phase::idle;
    const auto ids = HostBenchmarkPresentation::allTestIDs();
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
    EXPECT_EQ(running.summary.rfind("Benchmark running: ", 0), 0u);
    EXPECT_FALSE(benchmarkCardModel(state, HostPhase::draining).hostRunning);
}

}  // namespace
}  // namespace vintrel
