#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/platform/MainQueue.h"

namespace vintrel {

// Owns the application's blocking jobs (network calls, the capacity probe, the keyring): each runs
// on a thread of its own and brings its result back through queue(), a main queue that forwards
// to the real one only while this object is open. close() (at quit) drops every later result; a
// job still blocked is abandoned, never waited for, and keeps nothing of the application alive.
class BackgroundJobs {
public:
    explicit BackgroundJobs(MainQueue& mainQueue);
    // Closes.
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // The main queue the jobs (and everything else that posts from other threads) use; valid for
    // as long as any job that captured it still runs.
    MainQueue& queue() const;

    // Starts job on a new thread. Callable from any thread.
    void run(std::function<void()> job) const;
    // run() as a function, for services that take one.
    std::function<void(std::function<void()>)> runner() const;

    // From now on posted work is dropped, never forwarded. Main thread; waits only for a post
    // already under way.
    void close();

    // Jobs of every BackgroundJobs still running, process-wide: the process ends without its
    // global clean-up while any is (they may still use it).
    static std::size_t runningJobs();

private:
    struct Gate;
    static void start(const std::shared_ptr<Gate>& gate, std::function<void()> job);
    std::shared_ptr<Gate> gate_;
};

}  // namespace vintrel
