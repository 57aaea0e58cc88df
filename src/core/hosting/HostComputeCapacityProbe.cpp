/*
 * Measures how many work steps the host completes in a fixed time by running workerCount threads
 * against one shared deadline. Each worker calls workerStep until it returns false, then adds its
 * count once to an OperationCounter. After every thread is joined, the total gives a peak rate per
 * second. A clamped haircut turns that peak into the sustained rate.
 */
#include "core/hosting/HostComputeCapacityProbe.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vintrel {

namespace {

// The probe's shared total; each worker adds its count once, under the lock.
class OperationCounter {
public:
    void add(std::uint64_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ += count;
    }
    std::uint64_t value() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t value_ = 0;
};

}  // namespace

std::uint64_t HostComputeCapacityProbe::runWorker(Clock::time_point deadline) {
    // A thread that starts after the deadline contributes 0 rather than 1.
    if (!(Clock::now() < deadline)) {
        return 0;
    }
    std::uint64_t accumulator = kInitialAccumulator;
    std::uint64_t count = 1;
    while (workerStep(accumulator, count, deadline)) {
        ++count;
    }
    // The only use of the mixing result; it keeps every step from being optimised away.
    if (accumulator == 1) {
        ++count;
    }
    return count;
}

HostComputeCapacityProbeResult HostComputeCapacityProbe::runSynchronousProbe(std::int64_t durationMilliseconds,
                                                                             double sustainedLoadHaircutFraction,
                                                                             const std::string& chipBrandString,
                                                                             std::int64_t workerCount) {
    const auto start = Clock::now();
    // Durations are clamped to 0.4–4 s, so a 100 ms request measures for 400 ms and seconds is
    // never zero.
    const std::int64_t duration = std::clamp<std::int64_t>(durationMilliseconds, 400, 4000);
    const double seconds = static_cast<double>(duration) / 1000.0;
    const auto deadline = start + std::chrono::milliseconds(duration);

    OperationCounter counter;
    std::vector<std::thread> workers;
    // A negative workerCount starts no threads and gives a total of 0.
    workers.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(workerCount, 0, 4096)));
    try {
        for (std::int64_t index = 0; index < workerCount; ++index) {
            workers.emplace_back([&counter, deadline] { counter.add(runWorker(deadline)); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the workers already running still measure the host.
    }
    // Every started thread must be joined before the counter is read; destroying a joinable
    // std::thread would terminate the program.
    for (auto& worker : workers) {
        worker.join();
    }

    const auto total = static_cast<std::int64_t>(counter.value());
    // 5,000,000 steps in 1 s give a peak of 5,000,000 per second, and a haircut of 0.2 turns that
    // into a sustained 4,000,000.
    const double peak = seconds > 0 ? static_cast<double>(total) / seconds : 0.0;
    // Keeping the haircut in [0.05, 0.4] puts the sustained rate at 60–95% of the peak.
    const double haircut = std::clamp(sustainedLoadHaircutFraction, 0.05, 0.4);

    HostComputeCapacityProbeResult result;
    result.durationMilliseconds = duration;
    result.completedOperations = total;
    result.peakOperationsPerSecond = peak;
    result.sustainedReferenceOperationsPerSecond = (1.0 - haircut) * peak;
    result.sustainedLoadHaircutFraction = haircut;
    result.measuredAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    result.chipBrandString = chipBrandString;
    return result;
}

}  // namespace vintrel
