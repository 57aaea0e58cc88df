// The built VintrelHost answers the health-check launch mode before any toolkit object exists.
#include "app/UpdateLaunchModes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/platform/ChildProcess.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToken = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";

int runHost(const std::vector<std::string>& arguments) {
    const auto host = fs::path(VINTREL_TEST_BINARY_DIR).parent_path() / "VintrelHost.app" / "Contents" / "MacOS" /
                      "VintrelHost";
    auto child = ChildProcess::spawn(host, arguments);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (child.isRunning() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    if (child.isRunning()) return -1;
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

TEST(UpdateLaunchModesTest, AnOrdinaryCommandLineStartsTheApplication) {
    char program[] = "VintrelHost";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(runUpdateLaunchModes(1, argv), std::nullopt);
}

}  // namespace
}  // namespace vintrel
