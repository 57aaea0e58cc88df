#include "app/BackgroundJobs.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace vintrel {

namespace {

std::atomic<std::size_t> running{0};

// What a closed queue hands out: a timer that never ticks.
class ClosedTimer final : public RepeatingTimer {
public:
    void cancel() override {}
};

}  // namespace

// The queue the jobs hold: shared with every running job, so it outlives the application.
struct BackgroundJobs::Gate final : MainQueue {
    explicit Gate(MainQueue& target) : target(&target) {}

    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        if (target != nullptr) target->post(std::move(fn));
    }

    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        if (target == nullptr) return std::make_unique<ClosedTimer>();
        return target->scheduleRepeating(interval, std::move(fn));
    }

    std::mutex mutex;
    MainQueue* target;
};

BackgroundJobs::BackgroundJobs(MainQueue& mainQueue) : gate_(std::make_shared<Gate>(mainQueue)) {}

BackgroundJobs::~BackgroundJobs() { close(); }

MainQueue& BackgroundJobs::queue() const { return *gate_; }

void BackgroundJobs::start(const std::shared_ptr<Gate>& gate, std::function<void()> job) {
    ++running;
    try {
        std::thread([gate, job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                // A job reports its own failures; nothing may escape a detached thread.
            }
            job = nullptr;  // what the job captured goes before it counts as done
            --running;
        }).detach();
    } catch (...) {
        --running;
        throw;
    }
}

void BackgroundJobs::run(std::function<void()> job) const { start(gate_, std::move(job)); }

BackgroundJobs::Runner BackgroundJobs::runner() const {
    // Holds the gate, so the runner stays usable after this object is gone.
    return [gate = gate_](std::function<void()> job) { start(gate, std::move(job)); };
}

void BackgroundJobs::close() {
    std::lock_guard lock(gate_->mutex);
    gate_->target = nullptr;
}

std::size_t BackgroundJobs::runningJobs() { return running.load(); }

}  // namespace vintrel
