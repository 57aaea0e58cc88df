#include "core/platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// How the child ended; a failure, and no status any child could end with, when it has not ended.
ChildTermination waitFor(ChildProcess& child) {
    if (test::waitUntil([&] { return !child.isRunning(); }, 30s, 2ms)) return *child.termination();
    ADD_FAILURE() << "the child did not end";
    return {false, -1};
}

TEST(ChildProcessTest, ReportsExitStatusesAndSignals) {
    struct Case {
        const char* script;
        ChildTermination expected;
    };
    const Case cases[] = {
        {"exit 0", {true, 0}},
        {"exit 3", {true, 3}},
        {"kill -KILL $$", {false, SIGKILL}},
        {"kill -TERM $$", {false, SIGTERM}},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::spawn("/bin/sh", {"-c", c.script});
        EXPECT_GT(child.pid(), 0);
        EXPECT_EQ(waitFor(child), c.expected) << c.script;
        EXPECT_FALSE(child.isRunning());
    }
}

TEST(ChildProcessTest, SignalsReachARunningChildWithDefaultHandling) {
    // Even when this process ignores SIGTERM, the child starts with the default action.
    const auto previous = ::signal(SIGTERM, SIG_IGN);
    auto child = ChildProcess::spawn("/bin/sleep", {"30"});
    ::signal(SIGTERM, previous);
    EXPECT_TRUE(child.isRunning());
    child.sendSignal(SIGTERM);
    EXPECT_EQ(waitFor(child), (ChildTermination{false, SIGTERM}));
    child.sendSignal(SIGKILL);  // after collection: does nothing
}

// Dropping a running child ends it and collects it before the owner goes on: no zombie stays, and
// nothing is left running in the background to collect it later.
TEST(ChildProcessTest, DroppingARunningChildKillsAndCollectsItBeforeReturning) {
    pid_t pid = -1;
    {
        auto child = ChildProcess::spawn("/bin/sleep", {"30"});
        pid = child.pid();
        ASSERT_TRUE(child.isRunning());
    }
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the child was not collected";
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(ChildProcessTest, AProgramThatCannotStartIsASystemError) {
    EXPECT_EQ(test::errorCodeOf<SystemError>([] { ChildProcess::spawn("/nonexistent/program", {}); }), ENOENT);
}

}  // namespace
}  // namespace vintrel
