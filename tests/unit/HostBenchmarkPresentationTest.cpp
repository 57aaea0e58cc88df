#include "core/hosting/HostBenchmarkPresentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/hosting/LocalHostBenchmarkSnapshot.h"
#include "core/platform/LocaleText.h"

namespace vintrel {
namespace {

using Phase = HostBenchmarkState::Phase;
using Status = HostBenchmarkState::TestStatus;
using RowStatus = HostBenchmarkPresentation::RowStatus;
using Result = HostBenchmarkState::TestResult;

Result result(Status status, std::map<std::string, double> metrics = {}, std::optional<std::string> reason = {},
              std::optional<std::string> label = {}) {
    return Result{std::move(label), status, std::move(reason), std::move(metrics), std::nullopt, std::nullopt};
}

HostBenchmarkState state(Phase phase, std::map<std::string, Result> tests = {}) {
    HostBenchmarkState s;
    s.schema = 1;
    s.phase = phase;
    s.tests = std::move(tests);
    return s;
}

class HostBenchmarkPresentationTest : public ::testing::Test {
protected:
    void SetUp() override { locale_text::setCurrentLocale("en_US"); }
};

TEST_F(HostBenchmarkPresentationTest, WithoutStateEveryKnownTestIsNotRunAndNothingIsSummarised) {
    const auto rows = HostBenchmarkPresentation::rows(std::nullopt);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(HostBenchmarkPresentation::allTestIDs(),
              (std::vector<std::string>{"scratch_disk", "ffmpeg_h264_software", "ffmpeg_stitch", "ffmpeg_caption_burn",
                                        "ffmpeg_audio_mix", "videotoolbox_h264", "remotion_runtime", "q9_runtime"}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, HostBenchmarkPresentation::knownTests()[i].id);
        EXPECT_EQ(rows[i].label, HostBenchmarkPresentation::knownTests()[i].label);
        EXPECT_EQ(rows[i].status, RowStatus::notRun);
        EXPECT_EQ(rows[i].detail, "Not run yet");
    }
    EXPECT_EQ(rows[5].label, "VideoToolbox hardware encode");
    EXPECT_EQ(HostBenchmarkPresentation::summaryLine(std::nullopt), "Waiting for first benchmark");
    EXPECT_EQ(HostBenchmarkPresentation::reportCaption(std::nullopt), std::nullopt);

    const LocalHostBenchmarkSnapshot snapshot(std::nullopt, false);
    EXPECT_EQ(snapshot.phase, "none");
    EXPECT_TRUE(snapshot.failedTests.empty());
    EXPECT_EQ(snapshot.tests.size(), 8u);
}

TEST_F(HostBenchmarkPresentationTest, ExtraIdsFollowSortedWithDerivedOrOwnLabels) {
    const auto s = state(Phase::idle, {{"zeta_encode_test", result(Status::failed)},
                                       {"alpha_mix", result(Status::passed, {}, {}, "Own label")},
                                       {"ffmpeg_stitch", result(Status::failed, {}, "")},
                                       {"beta_DISK", result(Status::unknown)}});
    const auto rows = HostBenchmarkPresentation::rows(s);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[8], (HostBenchmarkPresentation::Row{"alpha_mix", "Own label", RowStatus::passed, "Passed"}));
    EXPECT_EQ(rows[9], (HostBenchmarkPresentation::Row{"beta_DISK", "Beta Disk", RowStatus::notRun, "Not run yet"}));
    EXPECT_EQ(rows[10], (HostBenchmarkPresentation::Row{"zeta_encode_test", "Zeta Encode Test", RowStatus::failed, "Failed"}));
    EXPECT_EQ(rows[2], (HostBenchmarkPresentation::Row{"ffmpeg_stitch", "Clip stitching", RowStatus::failed, ""}));
    EXPECT_EQ(HostBenchmarkPresentation::failedTestIDs(s), (std::vector<std::string>{"ffmpeg_stitch", "zeta_encode_test"}));
}

struct RowCase {
    const char* name;
    Phase phase;
    std::optional<std::string> running;
    std::vector<std::string> queue;
    std::optional<Result> entry;
    RowStatus status;
    const char* detail;
};

TEST_F(HostBenchmarkPresentationTest, RowStatusFollowsTheFirstRuleThatApplies) {
    const Result passed = result(Status::passed, {{"fps", 30}});
    const Result failed = result(Status::failed, {}, "no encoder");
    const RowCase cases[] = {
        {"running now", Phase::running, "ffmpeg_stitch", {"ffmpeg_stitch"}, passed, RowStatus::running, "Running now"},
        {"running id while idle shows result", Phase::idle, "ffmpeg_stitch", {}, passed, RowStatus::passed, "30 fps"},
        {"queued while queued", Phase::queued, std::nullopt, {"ffmpeg_stitch"}, failed, RowStatus::queued, "Waiting to run"},
        {"queued while running", Phase::running, "scratch_disk", {"ffmpeg_stitch"}, std::nullopt, RowStatus::queued, "Waiting to run"},
        {"queued while reporting shows result", Phase::reporting, std::nullopt, {"ffmpeg_stitch"}, failed, RowStatus::failed, "no encoder"},
        {"queued while idle, no result", Phase::idle, std::nullopt, {"ffmpeg_stitch"}, std::nullopt, RowStatus::notRun, "Not run yet"},
        {"failed without reason", Phase::unknown, std::nullopt, {}, result(Status::failed), RowStatus::failed, "Failed"},
        {"unknown status", Phase::idle, std::nullopt, {}, result(Status::unknown), RowStatus::notRun, "Not run yet"},
    };
    for (const auto& c : cases) {
        auto s = state(c.phase);
        s.runningTest = c.running;
        s.queuedTests = c.queue;
        if (c.entry) s.tests["ffmpeg_stitch"] = *c.entry;
        const auto rows = HostBenchmarkPresentation::rows(s);
        EXPECT_EQ(rows[2].status, c.status) << c.name;
        EXPECT_EQ(rows[2].detail, c.detail) << c.name;
    }
}

TEST_F(HostBenchmarkPresentationTest, SummaryLineByPhaseAndCounts) {
    auto running = state(Phase::running);
    running.runningTest = "ffmpeg_stitch";
    auto runningOwnLabel = running;
    runningOwnLabel.tests["ffmpeg_stitch"] = result(Status::passed, {}, {}, "Stitch v2");
    auto scored = state(Phase::idle, {{"a", result(Status::passed)}, {"b", result(Status::passed)},
                                      {"c", result(Status::passed)}, {"d", result(Status::failed)},
                                      {"e", result(Status::unknown)}});
    scored.performanceIndex = 640;
    const std::pair<HostBenchmarkState, const char*> cases[] = {
        {state(Phase::reporting), "Sending benchmark results"},
        {state(Phase::queued), "Benchmark queued: starts when this computer is available"},
        {running, "Benchmark running: Clip stitching"},
        {runningOwnLabel, "Benchmark running: Stitch v2"},
        {state(Phase::running), "Benchmark running"},
        {scored, "Benchmark: score 640 \u00B7 3 of 4 tests passed"},
        {state(Phase::idle, {{"a", result(Status::passed)}}), "Benchmark: 1 of 1 test passed"},
        {state(Phase::unknown, {{"a", result(Status::failed)}}), "Benchmark: 0 of 1 test passed"},
        {state(Phase::unknown, {{"a", result(Status::unknown)}}), "Waiting for first benchmark"},
        {state(Phase::idle), "Waiting for first benchmark"},
    };
    for (const auto& [s, expected] : cases) EXPECT_EQ(HostBenchmarkPresentation::summaryLine(s), expected);
}

TEST_F(HostBenchmarkPresentationTest, ReportCaptionOnlyWhenReportedIsFalse) {
    using LastRun = HostBenchmarkState::LastRun;
    const std::pair<std::optional<LastRun>, std::optional<std::string>> cases[] = {
        {LastRun{{}, {}, {}, {}, false, std::nullopt}, "Results waiting to be sent"},
        {LastRun{{}, {}, {}, {}, false, ""}, "Results waiting to be sent"},
        {LastRun{{}, {}, {}, {}, false, "HTTP 503"}, "Results not sent yet: HTTP 503"},
        {LastRun{{}, {}, {}, {}, true, "HTTP 503"}, std::nullopt},
        {LastRun{{}, {}, {}, {}, std::nullopt, "HTTP 503"}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [lastRun, expected] : cases) {
        auto s = state(Phase::idle);
        s.lastRun = lastRun;
        EXPECT_EQ(HostBenchmarkPresentation::reportCaption(s), expected);
    }
}

TEST_F(HostBenchmarkPresentationTest, MetricSummaryShowsOneMetricRoundedHalfToEven) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<std::map<std::string, double>, std::optional<std::string>> cases[] = {
        {{{"fps", 8.06}}, "8.1 fps"},
        {{{"fps", 8.04}}, "8 fps"},
        {{{"fps", 9.96}}, "10 fps"},
        {{{"fps", 0.25}}, "0.2 fps"},
        {{{"fps", 10.5}}, "10 fps"},
        {{{"fps", 11.5}}, "12 fps"},
        {{{"fps", 4321.7}}, "4,322 fps"},
        {{{"fps", nan}}, "\u2013 fps"},
        {{{"write_mib_s", 153.6}}, "154 MiB/s write"},
        {{{"realtime_factor", 3.5}}, "3.5\u00D7 realtime"},
        {{{"fps", 12}, {"write_mib_s", 900}}, "12 fps"},
        {{{"write_mib_s", 900}, {"realtime_factor", 2}}, "900 MiB/s write"},
        {{{"runs", 3}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [metrics, expected] : cases) EXPECT_EQ(HostBenchmarkPresentation::metricSummary(metrics), expected);
}

TEST_F(HostBenchmarkPresentationTest, SnapshotEncodesKeysInOrderAndLeavesOutAnAbsentCaption) {
    auto s = state(Phase::running, {{"scratch_disk", result(Status::failed, {}, "slow")}});
    s.runningTest = "ffmpeg_stitch";
    const LocalHostBenchmarkSnapshot snapshot(s, true);
    const auto json = snapshot.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"summary", "phase", "tests", "failedTests", "canRerun"}));
    EXPECT_EQ(json["phase"], "running");
    EXPECT_EQ(json["canRerun"], true);
    EXPECT_EQ(json["tests"][0].dump(),
              R"({"id":"scratch_disk","label":"Scratch storage","status":"failed","statusLabel":"Failed","detail":"slow"})");
    EXPECT_EQ(json["tests"][2]["status"], "running");
    EXPECT_EQ(json["failedTests"], nlohmann::ordered_json::array({"scratch_disk"}));
    EXPECT_EQ(LocalHostBenchmarkSnapshot::fromJson(nlohmann::json::parse(json.dump())), snapshot);

    s.lastRun = HostBenchmarkState::LastRun{{}, {}, {}, {}, false, std::nullopt};
    const auto withCaption = LocalHostBenchmarkSnapshot(s, false).toJson();
    EXPECT_EQ(withCaption.begin().key(), "summary");
    EXPECT_EQ(std::next(withCaption.begin(), 2).key(), "caption");
    EXPECT_EQ(withCaption["caption"], "Results waiting to be sent");

    auto missing = nlohmann::json::parse(json.dump());
    missing.erase("failedTests");
    EXPECT_THROW(LocalHostBenchmarkSnapshot::fromJson(missing), nlohmann::json::exception);
}

TEST(LocaleTextTest, FormatsWithTheLocaleSeparatorsAndCapitalisesWords) {
    EXPECT_EQ(locale_text::formatDecimal(12345.6, 0, "en_US"), "12,346");
    EXPECT_EQ(locale_text::formatDecimal(12345.6, 0, "de_DE"), "12.346");
    EXPECT_EQ(locale_text::formatDecimal(8.06, 1, "de_DE"), "8,1");
    EXPECT_EQ(locale_text::formatDecimal(2.25, 1, "en_US"), "2.2");
    EXPECT_EQ(locale_text::capitalizeWords("scratch disk"), "Scratch Disk");
    EXPECT_EQ(locale_text::capitalizeWords("éCOLE  mIx\ttest"), "École  Mix\tTest");
}

}  // namespace
}  // namespace vintrel
