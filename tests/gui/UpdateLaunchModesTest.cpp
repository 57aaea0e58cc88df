// The built VintrelHost answers both update launch modes before any toolkit object exists.
#include "app/UpdateLaunchModes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";

int runHost(const std::vector<std::string>& arguments) {
    const auto host = test::binaryDir().parent_path() / "VintrelHost.app" / "Contents" / "MacOS" /
                      "VintrelHost";
    auto child = ChildProcess::spawn(host, arguments);
    if (!test::waitUntil([&] { return !child.isRunning(); }, 60s)) return -1;
    EXPECT_TRUE(child.termination()->exited) << "ended by signal " << child.termination()->status;
    return child.termination()->status;
}

TEST(UpdateLaunchModesTest, TheBuiltHostAnswersTheHealthCheckWithoutADisplay) {
    test::TemporaryDirectory folder;
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "data").string());
    // With no display and no platform plugin override, a toolkit start would fail: a clean exit
    // status shows that the mode answered first.
    test::ScopedEnvironment display("DISPLAY", "");
    test::ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");

    EXPECT_EQ(runHost({"--vintrel-update-health-check", kToken}), 0);
    EXPECT_TRUE(fs::exists(folder / "data" / "com.vintrel.host" / "NativeUpdates" / "health" /
                           (std::string("health-") + kToken + ".json")));
    EXPECT_EQ(runHost({"--vintrel-update-health-check", kToken}), 73);
    EXPECT_EQ(runHost({"--vintrel-update-health-check", "not-a-token"}), 64);
}

TEST(UpdateLaunchModesTest, TheBuiltHostAnswersTheVersionFloorCommitWithoutADisplay) {
    test::TemporaryDirectory folder;
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "data").string());
    test::ScopedEnvironment display("DISPLAY", "");
    test::ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");

    // Nothing to commit (no pending transaction): the answer is 70 and no marker is written.
    EXPECT_EQ(runHost({"--vintrel-update-version-floor-commit", kToken}), 70);
    EXPECT_FALSE(fs::exists(folder / "data" / "com.vintrel.host" / "NativeUpdates" / "health" /
                            (std::string("version-floor-") + kToken + ".json")));
    EXPECT_EQ(runHost({"--vintrel-update-version-floor-commit"}), 64);
    EXPECT_EQ(runHost({"--vintrel-update-version-floor-commit", "not-a-token"}), 64);
    // The health-check flag in the third place is no launch mode.
    char program[] = "VintrelHost";
    char token[] = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";
    char flag[] = "--vintrel-update-health-check";
    char* argv[] = {program, token, flag, nullptr};
    EXPECT_EQ(runUpdateLaunchModes(3, argv), std::nullopt);
}

TEST(UpdateLaunchModesTest, AnOrdinaryCommandLineStartsTheApplication) {
    char program[] = "VintrelHost";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(runUpdateLaunchModes(1, argv), std::nullopt);
}

}  // namespace
}  // namespace vintrel
