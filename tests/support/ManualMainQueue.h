#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/platform/MainQueue.h"

namespace vintrel::test {

// A deterministic main queue for tests. Posted work runs only inside runPending()/runUntil(),
// on the test's thread; timers tick only when advance() moves the fake clock past their deadline.
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();
    ~ManualMainQueue() override;

    void post(std::function<void()> fn) override;
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> fn) override;

    // Runs everything posted so far, including what that work posts. Returns how many ran.
    int runPending();

    // Runs posted work as it arrives (from any thread) until done() is true or the real-time
    // limit passes; returns done(). For tests that wait on real child processes.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Moves the fake clock forward, firing each due timer tick in time order, then runs posted work.
    void advance(std::chrono::milliseconds by);

    std::chrono::milliseconds now() const { return now_; }
    // Timers not yet cancelled.
    std::size_t activeTimerCount() const;

private:
    struct Timer;
    class Handle;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> pending_;
    std::map<int, std::shared_ptr<Timer>> timers_;
    int nextTimerId_ = 0;
    std::chrono::milliseconds now_{0};
};

}  // namespace vintrel::test
