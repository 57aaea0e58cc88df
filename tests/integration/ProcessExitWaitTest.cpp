#include "core/platform/ProcessExitWait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/platform/ChildProcess.h"
#include "support/ForkedChild.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;
using ExitOutcome = ProcessExitWait::Outcome;
using Clock = std::chrono::steady_clock;

void reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The wait ends when the process does, not when the time is up: a bound far longer than the test
// would otherwise take.
TEST(ProcessExitWaitTest, AProcessThatEndsWhileWaitedForEndsTheWait) {
    const pid_t pid = test::forkChild(200ms);
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    EXPECT_EQ(ProcessExitWait::waitFor(pid, 120s), ExitOutcome::ended);
    EXPECT_LT(Clock::now() - start, 60s);
    reap(pid);
}

// A process that has exited but is not yet reaped is gone for every purpose but its id; the wait
// sees its end and leaves the reaping to its parent.
TEST(ProcessExitWaitTest, AZombieHasEndedAndStaysForItsParentToReap) {
    const pid_t pid = test::forkChild(0ms);
    ASSERT_GT(pid, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
    EXPECT_EQ(ProcessExitWait::waitFor(pid, 30s), ExitOutcome::ended);
    int status = -1;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the wait must not reap";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessExitWaitTest, AProcessThatOutlivesTheTimeStillRunsAfterIt) {
    const pid_t pid = test::forkChild(std::nullopt);
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    EXPECT_EQ(ProcessExitWait::waitFor(pid, 300ms), ExitOutcome::running);
    EXPECT_GE(Clock::now() - start, 300ms) << "the whole time is waited";
    EXPECT_EQ(ProcessExitWait::waitFor(pid, 0ms), ExitOutcome::running);
    reap(pid);
}

TEST(ProcessExitWaitTest, AProcessThatIsGoneHasEndedAndNoProcessCannotBeWatched) {
    const pid_t pid = test::forkChild(0ms);
    ASSERT_GT(pid, 0);
    reap(pid);
    EXPECT_EQ(ProcessExitWait::waitFor(pid, 30s), ExitOutcome::ended);
    EXPECT_EQ(ProcessExitWait::waitFor(0, 30s), ExitOutcome::unwatchable);
    EXPECT_EQ(ProcessExitWait::waitFor(-1, 30s), ExitOutcome::unwatchable);
}

// A child's own wait collects its ending once it has ended, and keeps it running otherwise.
TEST(ProcessExitWaitTest, AChildProcessWaitsForItsEndAndCollectsIt) {
    auto child = ChildProcess::spawn("/bin/sleep", {"60"});
    EXPECT_FALSE(child.waitForEnd(200ms));
    EXPECT_EQ(child.termination(), std::nullopt);
    child.sendSignal(SIGTERM);
    EXPECT_TRUE(child.waitForEnd(120s));
    EXPECT_EQ(child.termination(), (ChildTermination{false, SIGTERM}));
    EXPECT_TRUE(child.waitForEnd(0ms)) << "an ending already collected";
}

}  // namespace
}  // namespace vintrel
