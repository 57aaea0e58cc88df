#include "core/platform/ProcessGroup.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "core/platform/Process.h"
#include "support/ForeignAgent.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// What is left of an ended leader's group counts as its only while the leader's identity still
// fits: same boot, started no later than the leftovers, its id not held by another process.
TEST(ProcessGroupTest, LeftoversAreThoseOfTheGroupTheLeaderLedAndNoOtherGroup) {
    test::ForeignAgent agent(false);
    ASSERT_TRUE(agent.identity.has_value());
    ASSERT_EQ(agent.alive().size(), 1u);
    const pid_t worker = agent.alive().front();

    auto otherBoot = *agent.identity;
    otherBoot.bootId = "00000000-0000-0000-0000-000000000000";
    auto startedAfterTheWorker = *agent.identity;
    startedAfterTheWorker.startTime = ProcessIdentity::of(worker)->startTime + 1;
    // A live group whose leader holds the id of a recorded leader that started before it.
    test::ForeignAgent running(true);
    ASSERT_TRUE(running.identity.has_value());
    auto heldByAnother = *running.identity;
    heldByAnother.startTime -= 1;
    const std::pair<const char*, ProcessIdentity> strangers[] = {
        {"another boot", otherBoot},
        {"a leader that started after the process", startedAfterTheWorker},
        {"a leader whose id another process holds", heldByAnother},
    };
    for (const auto& [name, stranger] : strangers) {
        EXPECT_TRUE(ProcessGroup::leftoversOf(stranger).empty()) << name;
    }
    EXPECT_EQ(ProcessGroup::leftoversOf(*agent.identity), std::vector<pid_t>{worker});

    EXPECT_TRUE(ProcessGroup::endLeftovers(*agent.identity, false));
    EXPECT_TRUE(agent.alive().empty());
    EXPECT_EQ(agent.sigterms(), 1);  // asked first
}

TEST(ProcessGroupTest, ALeftoverThatIgnoresSigtermIsKilledAfterTheGrace) {
    test::ForeignAgent agent(false, {"--ignore-sigterm"});
    ASSERT_TRUE(agent.identity.has_value());
    ASSERT_EQ(agent.alive().size(), 1u);
    EXPECT_TRUE(ProcessGroup::endLeftovers(*agent.identity, false, 200ms));
    EXPECT_TRUE(agent.alive().empty());
    EXPECT_EQ(agent.sigterms(), 1);
}

// An agent of an earlier run that is watched, not launched here: its exit is reported once what
// its group left has ended.
TEST(ProcessGroupTest, AWatchedProcessIsReportedEndedOnlyOnceItsGroupHasEnded) {
    test::ForeignAgent agent(true);
    ASSERT_TRUE(agent.identity.has_value());
    ASSERT_EQ(agent.alive().size(), 2u);  // the script and its worker
    std::atomic<bool> reported{false};
    std::vector<pid_t> leftAtExit{-1};
    auto watched = Process::watchExisting(*agent.identity, [&](const Process::Exit&) {
        leftAtExit = agent.alive();
        reported = true;
    });
    ASSERT_NE(watched, nullptr);
    agent.script().sendSignal(SIGKILL);  // the script alone, as a crash would end it
    ASSERT_TRUE(test::waitUntil([&] { return reported.load(); }, 20s));
    EXPECT_TRUE(leftAtExit.empty()) << ::testing::PrintToString(leftAtExit);
    EXPECT_EQ(agent.sigterms(), 1);
}

}  // namespace
}  // namespace vintrel
