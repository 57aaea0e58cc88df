#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/platform/MainQueue.h"

namespace vintrel {

// Owns the application's blocking jobs (network calls, the capacity probe, the keyring): each runs
// on a thread of its own and brings its result back through queue(), a main queue that forwards
// to the real one only while this object is open. close() (at quit) drops every later result; a
// job still blocked is abandoned, never waited for, and keeps nothing of the application alive.
//
// Every flow that blocks (a claim, a probe, a keyring read) comes back the same way: through
// runThenPost, with the Lifetime of the object that asked (or its weak_ptr, when other threads
// share it). The result is applied on the main
// thread, and only while that object lives; what must happen even after it is gone (a spent
// pairing code's token reaching the application) goes in the finish that has no owner.
class BackgroundJobs {
public:
    // Starts a job off the main thread: run() of an instance, or a test's manual runner.
    using Runner = std::function<void(std::function<void()>)>;

    // Held by an object that starts background work: results posted back for it are dropped
    // once it is gone. Copies and moves get a mark of their own, never the source's.
    class Lifetime {
    public:
        Lifetime() = default;
        Lifetime(const Lifetime&) : Lifetime() {}
        Lifetime& operator=(const Lifetime&) { return *this; }
        // Follows this object's life; expires when it is destroyed.
        std::weak_ptr<const void> watch() const { return token_; }

    private:
        std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
    };

    // Runs work() through run, then finish(result) on mainQueue, whatever became of the caller.
    // work must not throw: it turns its failures into its result. mainQueue must outlive the job
    // (queue() does).
    template <typename Work, typename Finish>
    static void runThenPost(const Runner& run, MainQueue& mainQueue, Work work, Finish finish) {
        run([&mainQueue, work = std::move(work), finish = std::move(finish)]() mutable {
            auto result = work();
            mainQueue.post([finish = std::move(finish), result = std::move(result)]() mutable {
                finish(std::move(result));
            });
        });
    }

    // runThenPost, with finish run only while owner lives. Owners end on the main thread, where
    // the check is made, so a finish never meets a half-destroyed owner.
    template <typename Work, typename Finish>
    static void runThenPost(const Runner& run, MainQueue& mainQueue, const Lifetime& owner, Work work,
                            Finish finish) {
        runThenPost(run, mainQueue, std::move(work),
                    [alive = owner.watch(), finish = std::move(finish)](auto result) mutable {
                        if (!alive.expired()) finish(std::move(result));
                    });
    }

    // runThenPost for an owner shared with other threads (its last holder may let go anywhere):
    // finish(owner, result) runs only when owner can still be locked, and holds it meanwhile.
    template <typename Owner, typename Work, typename Finish>
    static void runThenPost(const Runner& run, MainQueue& mainQueue, std::weak_ptr<Owner> owner, Work work,
                            Finish finish) {
        runThenPost(run, mainQueue, std::move(work),
                    [owner = std::move(owner), finish = std::move(finish)](auto result) mutable {
                        if (const auto self = owner.lock()) finish(*self, std::move(result));
                    });
    }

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
    Runner runner() const;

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
