/*
 * Runs the update host bundle's launch modes as real child processes and checks how the results
 * map to installer error codes. The fixture builds throwaway bundles in a temporary folder and
 * points XDG_DATA_HOME inside it, so the default state directory and the health files in it are
 * private to each test. The tests cover the health-check argument handling of the host executable,
 * the bounded run that judges a child by how it ended and stops it past its bound, the health
 * checker's version and cleanup rules, the refusal of state directories other than the default,
 * and the version-floor committer's outcomes.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/platform/ChildProcess.h"
#include "core/update/NativeUpdateBoundedRun.h"
#include "core/update/NativeUpdateHealthChecking.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "support/InstallerErrorOf.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using InstallerCode = NativeUpdateInstallerError::Code;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The health-check test runs this token twice in a row and expects status 0 and then 73, once its
// health file exists.
constexpr const char* kToken = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";

// Children that end by themselves get a wide bound, which costs nothing unless they hang: on a
// loaded machine (sanitizers, parallel builds) starting one can take seconds.
const NativeUpdateBoundedRunLimits kEndingLimits{60s, 250ms};
// Children that never end get a short bound in place of the real 15 s.
const NativeUpdateBoundedRunLimits kHangingLimits{1s, 250ms};

using test::installerErrorOf;

// True once pid is gone (collected) or a zombie awaiting collection, within ten seconds.
bool becomesDead(pid_t pid) {
    // Reads the first three whitespace-separated fields of /proc/<pid>/stat, for example "1234
    // (sleeper) Z", and takes the third as the state. A missing file, meaning the process was
    // already collected, makes the extraction fail and counts as dead.
    return test::waitUntil(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string pidText, name, state;
            return !(stat >> pidText >> name >> state) || state == "Z" || state == "X";
        },
        10s);
}

// Gives 0 when the pid file is missing or unreadable, because pid starts at 0 and a failed
// extraction leaves it 0. The callers read 0 as "the child never got that far".
pid_t recordedPid(const fs::path& bundle) {
    pid_t pid = 0;
    std::ifstream(bundle / "Contents" / "pid") >> pid;
    return pid;
}

// Each test gets its own data home, so the default state directory is a private temporary one.
class LaunchModeTest : public ::testing::Test {
protected:
    // Tests pick the bundle by its executable name, such as exit-zero or sleeper, and expect the
    // behaviour that name describes.
    fs::path bundle(const std::string& executable, const std::string& version = "1.2.3",
                    const std::string& identifier = "com.vintrel.host") {
        const auto path = folder_ / (executable + ".app");
        test::makeLaunchModeBundle(path, {identifier, version, executable});
        return path;
    }
    fs::path state() const { return NativeUpdateInstallPaths::defaultStateDirectory(); }

    // Always starts Contents/MacOS/VintrelHost, whatever executable the bundle declares. A child
    // still running after 60 s is reported and answered with -1, which no expected status matches.
    int runApp(const fs::path& app, const std::vector<std::string>& arguments) {
        auto child = ChildProcess::spawn(app / "Contents" / "MacOS" / "VintrelHost", arguments);
        if (!test::waitUntil([&] { return !child.isRunning(); }, 60s)) {
            ADD_FAILURE() << "the app did not end";
            return -1;
        }
        EXPECT_TRUE(child.termination()->exited);
        return child.termination()->status;
    }

    // Declared before dataHome_, so the folder exists when dataHome_ builds its path from it.
    // Because members are destroyed in reverse order, the variable is restored before the folder
    // goes.
    test::TemporaryDirectory folder_;
    test::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (folder_ / "data").string()};
};

// A fresh well-formed token as the only argument gives 0 and leaves health-<token>.json in the
// health directory. A wrong token, a missing token or an extra one gives 64. The flag is honoured
// only in first position; otherwise the app starts normally and returns 2.
TEST_F(LaunchModeTest, TheExecutableAnswersTheHealthCheckModeWithItsExitStatuses) {
    const auto app = bundle("VintrelHost");
    EXPECT_EQ(runApp(app, {"--vintrel-update-health-check", kToken}), 0);
    EXPECT_TRUE(
        fs::exists(NativeUpdateInstallPaths::healthDirectory(state()) / (std::string("health-") + kToken + ".json")));
    EXPECT_EQ(runApp(app, {"--vintrel-update-health-check", kToken}), 73);
    EXPECT_EQ(runApp(app, {"--vintrel-update-health-check", "not-a-token"}), 64);
    EXPECT_EQ(runApp(app, {"--vintrel-update-health-check"}), 64);
    EXPECT_EQ(runApp(app, {"--vintrel-update-health-check", kToken, kToken}), 64);
    EXPECT_EQ(runApp(app, {"--other", "--vintrel-update-health-check", kToken}), 2) << "starts normally";

    const auto foreign = bundle("VintrelHost-foreign", "1.2.3", "com.example.other");
    // The rename lets runApp find the binary, while the bundle keeps the identifier
    // com.example.other. A token not used above keeps the earlier health file out of the 70.
    fs::rename(foreign / "Contents" / "MacOS" / "VintrelHost-foreign", foreign / "Contents" / "MacOS" / "VintrelHost");
    EXPECT_EQ(runApp(foreign, {"--vintrel-update-health-check", "1a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"}), 70);
}

TEST_F(LaunchModeTest, TheBoundedRunJudgesHowTheChildEnded) {
    // The run ends when the child does, long before a bound of two minutes.
    const auto start = std::chrono::steady_clock::now();
    // A bound of two minutes that the run must undercut by at least half shows that the run
    // returns when the child ends, not when the bound passes.
    EXPECT_EQ(installerErrorOf([&] {
                  runBoundedCommandMode(bundle("exit-zero"), {"a"}, {120s, 250ms});
              }),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // Both a nonzero exit and death by a signal count as a failed check, not as a timeout.
    EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(bundle("exit-one"), {"a"}, kEndingLimits); }),
              InstallerCode::postInstallHealthCheckFailed);
    EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(bundle("self-signal"), {"a"}, kEndingLimits); }),
              InstallerCode::postInstallHealthCheckFailed);

    const auto missing = bundle("exit-zero-missing");
    fs::remove(missing / "Contents" / "MacOS" / "exit-zero-missing");
    EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(missing, {"a"}, kEndingLimits); }),
              InstallerCode::postInstallHealthCheckFailed)
        << "a child that cannot start fails the check";

    // Only the metadata is written here, and its executable name a/b gives
    // invalidApplicationMetadata rather than a failed check.
    test::writeInfoPlist(folder_ / "bad.app", {"com.vintrel.host", "1.2.3", "a/b"});
    EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(folder_ / "bad.app", {"a"}, kEndingLimits); }),
              InstallerCode::invalidApplicationMetadata);
}

TEST_F(LaunchModeTest, AChildThatOutlivesTheBoundIsTerminatedOrKilled) {
    for (const char* name : {"sleeper", "stubborn"}) {
        const auto app = bundle(name);
        // The child records its id once it sleeps (the stubborn one after ignoring SIGTERM). On a
        // busy machine the bound may pass before that; widen it until the child got that far.
        auto limits = kHangingLimits;
        pid_t pid = 0;
        // There are up to five attempts with the bound doubling each time (1, 2, 4, 8, then 16 s),
        // stopping at the first attempt after which a pid was recorded.
        for (int attempt = 0; attempt < 5 && pid == 0; ++attempt, limits.timeout *= 2) {
            EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(app, {"a"}, limits); }),
                      InstallerCode::postInstallHealthCheckTimedOut)
                << name;
            pid = recordedPid(app);
        }
        ASSERT_GT(pid, 0) << name << " never got to sleep";
        // The recorded process must end, whether it obeyed SIGTERM or had to be killed.
        EXPECT_TRUE(becomesDead(pid)) << name << " is still running";
    }
}

// Past the bound the child is asked to end (SIGTERM) and given the grace to do so: the run ends as
// soon as it has, or kills it when the grace is over.
TEST_F(LaunchModeTest, AChildPastTheBoundHasTheGraceToEndBeforeItIsKilled) {
    struct Case {
        const char* name;
        std::chrono::milliseconds grace;
        bool endsWithinTheGrace;
    };
    // The lingerer has a 60 s grace and is expected to end on SIGTERM. The stubborn child has a 1
    // s grace and must wait out all of it before it is killed.
    for (const auto& c : {Case{"lingerer", 60s, true}, Case{"stubborn", 1s, false}}) {
        SCOPED_TRACE(c.name);
        const auto app = bundle(c.name);
        // As above: widen the bound until the child was asleep when it passed.
        NativeUpdateBoundedRunLimits limits{1s, c.grace};
        pid_t pid = 0;
        // These keep the duration and bound of the last attempt, which is the one after which the
        // pid existed.
        std::chrono::steady_clock::duration took{};  // by the run past which the child slept
        std::chrono::milliseconds bound{};
        for (int attempt = 0; attempt < 5 && pid == 0; ++attempt, limits.timeout *= 2) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(installerErrorOf([&] { runBoundedCommandMode(app, {"a"}, limits); }),
                      InstallerCode::postInstallHealthCheckTimedOut);
            took = std::chrono::steady_clock::now() - start;
            bound = limits.timeout;
            pid = recordedPid(app);
        }
        ASSERT_GT(pid, 0) << "never got to sleep";
        EXPECT_TRUE(becomesDead(pid));
        if (c.endsWithinTheGrace) {
            EXPECT_TRUE(fs::exists(app / "Contents" / "terminated")) << "it had its grace";
            // For example, with the bound widened once to 2 s, the run must return before 2 s plus
            // 30 s, although the grace is 60 s.
            EXPECT_LT(took, bound + c.grace / 2) << "the run waits for the end, not for the grace";
        } else {
            // With a 1 s bound, the run must last at least 2 s.
            EXPECT_GE(took, bound + c.grace) << "the whole grace before SIGKILL";
        }
    }
}

// Only a run that answers for exactly the requested version passes. A wrong expected version, a
// bundle of another version, a clean exit without a marker and a timeout all fail, and the health
// directory is empty again afterwards.
TEST_F(LaunchModeTest, TheHealthCheckerRequiresTheExpectedVersionAndCleansUp) {
    const auto app = bundle("VintrelHost", "1.2.3");
    const SystemNativeUpdateHealthChecker checker(kEndingLimits);
    EXPECT_EQ(installerErrorOf([&] { checker.check(app, "1.2.3", state()); }), std::nullopt);
    EXPECT_TRUE(fs::is_empty(NativeUpdateInstallPaths::healthDirectory(state())))
        << "the marker is removed after reading";

    EXPECT_EQ(installerErrorOf([&] { checker.check(app, "1.2.4", state()); }),
              InstallerCode::postInstallHealthCheckFailed);
    EXPECT_EQ(installerErrorOf([&] { checker.check(bundle("other-version"), "1.2.3", state()); }),
              InstallerCode::postInstallHealthCheckFailed);
    EXPECT_EQ(installerErrorOf([&] { checker.check(bundle("exit-zero"), "1.2.3", state()); }),
              InstallerCode::postInstallHealthCheckFailed)
        << "exiting 0 without a marker is no answer";
    EXPECT_EQ(installerErrorOf(
                  [&] { SystemNativeUpdateHealthChecker(kHangingLimits).check(bundle("stubborn"), "1.2.3", state()); }),
              InstallerCode::postInstallHealthCheckTimedOut);
    EXPECT_TRUE(fs::is_empty(NativeUpdateInstallPaths::healthDirectory(state())));
}

// Both checkers reject the foreign directory before creating it or the default state directory.
TEST_F(LaunchModeTest, TheCheckersRefuseAnyStateDirectoryButTheDefault) {
    const auto app = bundle("exit-zero");
    const auto other = folder_ / "other-state";
    EXPECT_EQ(installerErrorOf([&] { SystemNativeUpdateHealthChecker(kEndingLimits).check(app, "1.2.3", other); }),
              InstallerCode::invalidStateDirectory);
    EXPECT_EQ(installerErrorOf([&] {
                  SystemNativeUpdateApplicationVersionFloorCommitter(kEndingLimits).commit(app, "1.2.3", other);
              }),
              InstallerCode::invalidStateDirectory);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(state())) << "nothing was prepared or started";
}

// A clean exit with no answer defers the commit. A failed run or a timeout of the bounded run is
// passed on unchanged as the error code.
TEST_F(LaunchModeTest, TheCommitterDefersWithoutAnAnswerAndPassesRunFailuresOn) {
    const SystemNativeUpdateApplicationVersionFloorCommitter committer(kEndingLimits);
    EXPECT_EQ(installerErrorOf([&] { committer.commit(bundle("exit-zero"), "1.2.3", state()); }),
              InstallerCode::versionFloorCommitDeferred);
    EXPECT_EQ(installerErrorOf([&] { committer.commit(bundle("exit-one"), "1.2.3", state()); }),
              InstallerCode::postInstallHealthCheckFailed);
    EXPECT_EQ(installerErrorOf([&] {
                  SystemNativeUpdateApplicationVersionFloorCommitter(kHangingLimits)
                      .commit(bundle("sleeper"), "1.2.3", state());
              }),
              InstallerCode::postInstallHealthCheckTimedOut);
}

}  // namespace
}  // namespace vintrel
