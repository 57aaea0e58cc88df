/*
 * Tests HostComputeCapacityProbe: the synchronous probe clamps the requested duration to 400..4000
 * ms and the haircut to 0.05..0.4, keeps the given number of workers busy until the deadline, and
 * derives a peak rate and a sustained rate from the work they complete. Separate checks cover a
 * whole worker run and a single worker step against a deadline.
 */
#include "core/hosting/HostComputeCapacityProbe.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

using Probe = HostComputeCapacityProbe;

TEST(HostComputeCapacityProbeTest, ClampsDurationAndHaircutWithoutWorkers) {
    struct Case {
        std::int64_t requestedMilliseconds;
        double requestedHaircut;
        std::int64_t duration;
        double haircut;
    };
    // Traced: 100 ms becomes 400 and 10,000 becomes 4,000; a haircut of 0 becomes 0.05 and 0.5
    // becomes 0.4; negative values take the lower bounds; and the bounds themselves are kept.
    const Case cases[] = {
        {100, 0.0, 400, 0.05},  {10'000, 0.5, 4000, 0.4}, {1200, 0.15, 1200, 0.15},
        {-5, -1.0, 400, 0.05},  {4000, 0.05, 4000, 0.05}, {400, 0.4, 400, 0.4},
    };
    for (const auto& testCase : cases) {
        // With zero workers no step runs, so every count and rate is zero whatever the duration.
        const auto result = Probe::runSynchronousProbe(testCase.requestedMilliseconds, testCase.requestedHaircut,
                                                       "Apple M2", 0);
        EXPECT_EQ(result.durationMilliseconds, testCase.duration) << testCase.requestedMilliseconds;
        EXPECT_DOUBLE_EQ(result.sustainedLoadHaircutFraction, testCase.haircut) << testCase.requestedHaircut;
        EXPECT_EQ(result.completedOperations, 0) << "no workers, no steps";
        EXPECT_EQ(result.peakOperationsPerSecond, 0.0);
        EXPECT_EQ(result.sustainedReferenceOperationsPerSecond, 0.0);
    }
}

TEST(HostComputeCapacityProbeTest, WorkersRunUntilTheDeadline) {
    const auto before = std::chrono::system_clock::now();
    const auto started = Probe::Clock::now();
    const auto result = Probe::runSynchronousProbe(100, Probe::defaultSustainedLoadHaircutFraction, "Apple M3 Pro", 2);
    const auto elapsed = Probe::Clock::now() - started;
    const auto after = std::chrono::system_clock::now();

    // Only 100 ms was asked for, yet the run lasts the clamped 400 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400)) << "the clamped duration is kept";
    EXPECT_EQ(result.durationMilliseconds, 400);
    EXPECT_GT(result.completedOperations, 0);
    // Peak is completed operations per 0.4 s, and sustained is peak x (1 - 0.15) = 0.85 x peak.
    EXPECT_DOUBLE_EQ(result.peakOperationsPerSecond, static_cast<double>(result.completedOperations) / 0.4);
    EXPECT_DOUBLE_EQ(result.sustainedReferenceOperationsPerSecond, 0.85 * result.peakOperationsPerSecond);
    EXPECT_DOUBLE_EQ(result.sustainedLoadHaircutFraction, 0.15);
    EXPECT_EQ(result.chipBrandString, "Apple M3 Pro");
    // measuredAt is compared against the start time floored to microseconds, because it is kept
    // only to microseconds.
    EXPECT_GE(result.measuredAt, std::chrono::floor<std::chrono::microseconds>(before));
    EXPECT_LE(result.measuredAt, after);
}

TEST(HostComputeCapacityProbeTest, WorkerStepsMixAndStopAtTheDeadline) {
    // A deadline already past yields zero steps; a short future one yields at least one.
    EXPECT_EQ(Probe::runWorker(Probe::Clock::now() - std::chrono::seconds(1)), 0U) << "deadline already passed";
    EXPECT_GT(Probe::runWorker(Probe::Clock::now() + std::chrono::milliseconds(5)), 0U);

    const auto farAway = Probe::Clock::now() + std::chrono::hours(1);
    // The far deadline keeps time from stopping these steps, and expected starts at the same value
    // as kInitialAccumulator, so each step's update can be checked against the formula below.
    std::uint64_t accumulator = Probe::kInitialAccumulator;
    std::uint64_t expected = 0xC0FFEE;
    for (std::uint64_t count = 1; count <= 3; ++count) {
        EXPECT_TRUE(Probe::workerStep(accumulator, count, farAway));
        expected = expected * count * 1667453ULL + 0x9E3779B97F4A7C15ULL;
        EXPECT_EQ(accumulator, expected) << "step " << count;
    }
    // Once the deadline has been reached, a step returns false at count 4 and at count 1024 alike.
    EXPECT_FALSE(Probe::workerStep(accumulator, 4, Probe::Clock::now()));
    EXPECT_FALSE(Probe::workerStep(accumulator, 1024, Probe::Clock::now()));
}

}  // namespace
}  // namespace vintrel
