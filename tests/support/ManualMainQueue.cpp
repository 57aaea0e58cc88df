/*
 * Implements a test main queue in which posted functions wait in a deque until the test drains
 * them, and repeating timers live in a map that a fake clock advances. Each Timer is shared
 * between the map and its handle. Cancelling or destroying a handle only flags the timer, and
 * advance later erases flagged ones. post may come from any thread and wakes runUntil through the
 * condition variable; the work itself runs on the draining thread.
 */
#include "support/ManualMainQueue.h"

#include <algorithm>

namespace vintrel::test {

struct ManualMainQueue::Timer {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds nextFire;
    std::function<void()> fn;
    bool cancelled = false;
};

class ManualMainQueue::Handle final : public RepeatingTimer {
public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    // Destroying the handle cancels the timer, so a dropped handle stops its ticks.
    ~Handle() override { cancel(); }
    void cancel() override { timer_->cancelled = true; }

private:
    std::shared_ptr<Timer> timer_;
};

ManualMainQueue::ManualMainQueue() = default;
ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

std::unique_ptr<RepeatingTimer> ManualMainQueue::scheduleRepeating(std::chrono::milliseconds interval,
                                                                   std::function<void()> fn) {
    auto timer = std::make_shared<Timer>(Timer{interval, now_ + interval, std::move(fn)});
    std::lock_guard lock(mutex_);
    timers_[nextTimerId_++] = timer;
    return std::make_unique<Handle>(timer);
}

int ManualMainQueue::runPending() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return ran;
            fn = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs outside the lock so the work may post again; such work is picked up by this same
        // loop.
        fn();
        ++ran;
    }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // Waits for a post until the real-time deadline; on timeout it drains once more and
        // reports done() as it then stands.
        if (!posted_.wait_until(lock, deadline, [&] { return !pending_.empty(); })) {
            lock.unlock();
            runPending();
            return done();
        }
    }
}

void ManualMainQueue::advance(std::chrono::milliseconds by) {
    const auto target = now_ + by;
    for (;;) {
        std::shared_ptr<Timer> due;
        {
            std::lock_guard lock(mutex_);
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->second->cancelled) {
                    it = timers_.erase(it);
                    continue;
                }
                // Picks the earliest due tick. With interval 100 and advance(250) from 0, the
                // timer fires at 100, then a rescan finds it at 200.
                if (it->second->nextFire <= target && (!due || it->second->nextFire < due->nextFire)) due = it->second;
                ++it;
            }
        }
        if (!due) break;
        // The clock is set to the tick's time before its function runs, so now() inside the
        // callback reports that time.
        now_ = due->nextFire;
        due->nextFire += due->interval;
        due->fn();
        runPending();
    }
    now_ = target;
    runPending();
}

std::size_t ManualMainQueue::activeTimerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const auto& entry) { return !entry.second->cancelled; }));
}

}  // namespace vintrel::test
