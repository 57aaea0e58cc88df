/*
 * Tests QtMainQueue, which passes work from any thread to the Qt main thread's event loop. The
 * tests turn the loop by hand through processUntil, so posted work runs only when a test pumps
 * events. The cases cover four things: the order and thread of posted work, a repeating timer
 * stopped by cancel from inside its own tick, the same timer stopped by destroying it there, and
 * posted work dropped when the queue is destroyed before the loop turns.
 */
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/QtMainQueue.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// Turns the event loop until done() or patience has run out.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = 5s) {
    return test::waitUntil(
        [&] {
            // Each turn processes events for at most 10 ms, so the condition is checked again
            // often and a tick or a posted call is seen soon after it runs.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return done();
        },
        patience);
}

TEST(QtMainQueue, WorkPostedFromAnotherThreadRunsOnTheMainThreadInOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            queue.post([&, i] {
                order.push_back(i);
                onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
        }
    });
    // Joining first means all three posts are finished before any of them can run, so the order
    // checked below is the posting order and not the result of a race.
    poster.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the event loop turns
    ASSERT_TRUE(processUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
}

TEST(QtMainQueue, ARepeatingTimerTicksUntilCancelledFromInsideItsTick) {
    QtMainQueue queue;
    int ticks = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = queue.scheduleRepeating(5ms, [&] {
        if (++ticks == 3) {
            timer->cancel();
        }
    });
    ASSERT_TRUE(processUntil([&] { return ticks >= 3; }));
    // The loop keeps turning for another 60 ms, well past several 5 ms periods, so a timer that
    // kept ticking would push ticks above 3.
    processUntil([] { return false; }, 60ms);
    EXPECT_EQ(ticks, 3);
}

TEST(QtMainQueue, DestroyingTheTimerInsideItsTickIsSafeAndStopsIt) {
    QtMainQueue queue;
    int ticks = 0;
    std::unique_ptr<RepeatingTimer> timer = queue.scheduleRepeating(5ms, [&] {
        ++ticks;
        // This destroys the timer while its own callback is still running; the count check below
        // shows that no further tick followed.
        timer.reset();
    });
    ASSERT_TRUE(processUntil([&] { return ticks >= 1; }));
    processUntil([] { return false; }, 60ms);
    EXPECT_EQ(ticks, 1);
}

TEST(QtMainQueue, WorkStillQueuedWhenTheQueueGoesIsDropped) {
    bool ran = false;
    {
        QtMainQueue queue;
        queue.post([&] { ran = true; });
    }
    // If the call were still in the event queue, turning the loop would run it; ran staying false
    // shows it was discarded with the queue.
    processUntil([] { return false; }, 30ms);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vintrel
