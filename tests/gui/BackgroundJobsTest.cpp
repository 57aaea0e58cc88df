/*
 * Tests for BackgroundJobs: how long a job is counted, where its work and its finish run, what
 * closing or destroying the jobs stops, and how an owner guards a result. The tests drive a
 * ManualMainQueue by hand, so posted finishes and timers run only when a test pumps or advances
 * it. runningJobs() is called statically, so each test reads it first and compares against that
 * baseline. Worker threads end on their own time, so tests poll the count with waitUntil instead
 * of checking it once.
 */
#include "app/BackgroundJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/ManualMainQueue.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// Runs a job at once on the calling thread, so the test decides when its result is posted.
void runInPlace(std::function<void()> job) {
    job();
}

// Captured by a job: notes how many jobs were counted when the job let go of it.
class CountWhenReleased {
public:
    explicit CountWhenReleased(std::atomic<long long>& counted) : counted_(counted) {}
    // Runs when the job's closure is destroyed, so the value stored shows whether the job was
    // still counted while its captures were released.
    ~CountWhenReleased() { counted_ = static_cast<long long>(BackgroundJobs::runningJobs()); }

private:
    std::atomic<long long>& counted_;
};

TEST(BackgroundJobsTest, AJobIsCountedFromItsStartUntilItAndWhatItCapturedAreGone) {
    test::ManualMainQueue queue;
    BackgroundJobs jobs(queue);
    const auto before = BackgroundJobs::runningJobs();
    std::promise<void> release;
    std::atomic<long long> countedAtRelease{-1};
    // The probe lives only in this closure, so its destructor marks the moment the job lets go of
    // what it captured.
    jobs.run([finish = release.get_future().share(), probe = std::make_shared<CountWhenReleased>(countedAtRelease)] {
        finish.wait();
    });
    EXPECT_EQ(BackgroundJobs::runningJobs(), before + 1) << "a started job must count before run() returns";

    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return BackgroundJobs::runningJobs() == before; }, 30s));
    // Expects before + 1: the job must still be counted while its captures are destroyed, and only
    // afterwards drop back to before.
    EXPECT_EQ(countedAtRelease, static_cast<long long>(before + 1))
        << "a job stopped counting before it let go of what it captured";

    // A job that throws is still ended and uncounted, and takes nothing else down.
    jobs.run([] { throw std::runtime_error("job failure"); });
    EXPECT_TRUE(test::waitUntil([&] { return BackgroundJobs::runningJobs() == before; }, 30s));
}

TEST(BackgroundJobsTest, TheWorkRunsOffTheMainThreadAndItsResultComesBackOnIt) {
    test::ManualMainQueue queue;
    BackgroundJobs jobs(queue);
    const auto before = BackgroundJobs::runningJobs();
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> workThread;
    std::optional<std::thread::id> finishThread;
    // The work runs through the runner, and the finish is posted to the jobs' queue with the
    // work's return value.
    BackgroundJobs::runThenPost(
        jobs.runner(), jobs.queue(), [] { return std::this_thread::get_id(); },
        [&](std::thread::id worker) {
            workThread = worker;
            finishThread = std::this_thread::get_id();
        });
    // runUntil pumps the queue on this thread, so a finish that ran here proves it came back on
    // the main thread.
    ASSERT_TRUE(queue.runUntil([&] { return finishThread.has_value(); }, 30s));
    EXPECT_NE(*workThread, mainThread);
    EXPECT_EQ(*finishThread, mainThread);
    EXPECT_TRUE(test::waitUntil([&] { return BackgroundJobs::runningJobs() == before; }, 30s));
}

TEST(BackgroundJobsTest, ClosingDropsLaterResultsAndAbandonsAJobStillBlocked) {
    test::ManualMainQueue queue;
    const auto before = BackgroundJobs::runningJobs();
    std::promise<void> release;
    bool finished = false;
    {
        BackgroundJobs jobs(queue);
        BackgroundJobs::runThenPost(
            jobs.runner(), jobs.queue(),
            [unblock = release.get_future().share()] {
                unblock.wait();
                return 1;
            },
            [&](int) { finished = true; });
        jobs.close();  // returns with the job still blocked: quitting never waits for one
        // Still before + 1: closing does not end or uncount the blocked job.
        EXPECT_EQ(BackgroundJobs::runningJobs(), before + 1);
        // Timers asked for after the close never tick.
        const auto timer = jobs.queue().scheduleRepeating(1s, [&] { finished = true; });
        // The timer handle is still held here, yet the queue reports no active timer.
        EXPECT_EQ(queue.activeTimerCount(), 0u);
    }
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return BackgroundJobs::runningJobs() == before; }, 30s));
    // After release the job returns 1, but its finish must not be posted, so nothing is pending.
    EXPECT_EQ(queue.runPending(), 0) << "a result reached the main queue after the close";
    // Two seconds would pass the one-second period of the timer scheduled after the close.
    queue.advance(2s);
    EXPECT_FALSE(finished);
}

TEST(BackgroundJobsTest, DestroyingTheJobsClosesTheirQueueAndTheirRunnerStillStartsWork) {
    test::ManualMainQueue queue;
    const auto before = BackgroundJobs::runningJobs();
    // Default-constructed here so it outlives the BackgroundJobs it is later copied from.
    BackgroundJobs::Runner runner;
    std::promise<void> release;
    {
        BackgroundJobs jobs(queue);
        runner = jobs.runner();
        BackgroundJobs::runThenPost(
            runner, jobs.queue(),
            [unblock = release.get_future().share()] {
                unblock.wait();
                return 1;
            },
            [](int) {});
    }  // destroyed without a close() of its own
    release.set_value();
    std::promise<void> ran;
    // The copied runner must still start new work after its jobs were destroyed.
    runner([&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(test::waitUntil([&] { return BackgroundJobs::runningJobs() == before; }, 30s));
    EXPECT_EQ(queue.runPending(), 0) << "a result reached the main queue after the jobs were destroyed";
}

TEST(BackgroundJobsTest, AResultReachesItsFinishOnlyWhileTheOwnerThatAskedLives) {
    struct Case {
        const char* name;
        bool ownerGoneFirst;
    };
    for (const auto& c : {Case{"owner alive", false}, Case{"owner gone", true}}) {
        test::ManualMainQueue queue;
        // Held in an optional so the owner can be destroyed partway through a case.
        auto owner = std::make_optional<BackgroundJobs::Lifetime>();
        const BackgroundJobs::Lifetime copy = *owner;  // a copy has a life of its own
        auto shared = std::make_shared<int>(7);
        int lifetimeFinishes = 0;
        int sharedFinishes = 0;
        BackgroundJobs::runThenPost(
            runInPlace, queue, *owner, [] { return 1; }, [&](int) { ++lifetimeFinishes; });
        BackgroundJobs::runThenPost(
            runInPlace, queue, std::weak_ptr<int>(shared), [] { return 2; },
            [&](int& self, int result) { sharedFinishes += self == 7 && result == 2; });
        if (c.ownerGoneFirst) {
            owner.reset();
            shared.reset();
        }
        // Both posted tasks run in either case; the owner check happens inside them, so only the
        // finish counters differ.
        EXPECT_EQ(queue.runPending(), 2) << c.name;
        EXPECT_EQ(lifetimeFinishes, c.ownerGoneFirst ? 0 : 1) << c.name;
        EXPECT_EQ(sharedFinishes, c.ownerGoneFirst ? 0 : 1) << c.name;
        (void)copy;
    }
}

}  // namespace
}  // namespace vintrel
