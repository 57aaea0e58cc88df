#include "core/connectivity/LocalHostControlSnapshot.h"

#include <gtest/gtest.h>

#include "core/connectivity/LocalHostControlAction.h"

namespace vintrel {
namespace {

LocalHostControlSnapshot sampleSnapshot() {
    LocalHostControlSnapshot snapshot;
    snapshot.state = "paused";
    snapshot.stateLabel = "Paused";
    snapshot.paired = true;
    snapshot.paused = true;
    snapshot.canStart = false;
    snapshot.canTogglePause = true;
    snapshot.activePauseReasons = {"on battery", "in use"};
    snapshot.recentLogs = {"first", "second"};
    return snapshot;
}

TEST(LocalHostControlSnapshotTest, EncodesKeysInFieldOrderAndLeavesOutAnAbsentBenchmark) {
    const nlohmann::ordered_json json = sampleSnapshot();
    EXPECT_EQ(json.dump(),
              R"({"state":"paused","stateLabel":"Paused","paired":true,"paused":true,"canStart":false,)"
              R"("canTogglePause":true,"activePauseReasons":["on battery","in use"],"recentLogs":["first","second"]})");
    EXPECT_EQ(json.get<LocalHostControlSnapshot>(), sampleSnapshot());
}

TEST(LocalHostControlSnapshotTest, CarriesTheBenchmarkBlockWhenPresent) {
    auto snapshot = sampleSnapshot();
    snapshot.benchmark = LocalHostBenchmarkSnapshot(std::nullopt, true);
    const nlohmann::ordered_json json = snapshot;
    ASSERT_TRUE(json.contains("benchmark"));
    EXPECT_EQ(json.back(), snapshot.benchmark->toJson());
    EXPECT_EQ(json["benchmark"]["phase"], "none");
    EXPECT_EQ(json.get<LocalHostControlSnapshot>(), snapshot);

    auto missingKey = json;
    missingKey.erase("recentLogs");
    EXPECT_THROW(missingKey.get<LocalHostControlSnapshot>(), nlohmann::json::exception);
}

TEST(LocalHostControlSnapshotTest, ActionResultEncodesOkThenMessage) {
    const nlohmann::ordered_json json = LocalHostControlActionResult{true, "Host started."};
    EXPECT_EQ(json.dump(), R"({"ok":true,"message":"Host started."})");
    EXPECT_EQ(json.get<LocalHostControlActionResult>(), (LocalHostControlActionResult{true, "Host started."}));
}

}  // namespace
}  // namespace vintrel
