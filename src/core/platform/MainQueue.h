#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vintrel {

// A repeating timer created by MainQueue::scheduleRepeating. Destroying it cancels it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    // Stops further ticks; safe to call more than once and from inside the tick itself.
    virtual void cancel() = 0;
};

// The main thread's queue: supervisor, configuration and UI state are only touched from it.
// The application implements it on its event loop; tests drive a manual queue with a fake clock.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs fn on the main thread soon, after the work already posted. Callable from any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Runs fn on the main thread every interval (first tick one interval from now) until the
    // returned timer is cancelled or destroyed. Call from the main thread.
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                              std::function<void()> fn) = 0;
};

}  // namespace vintrel
