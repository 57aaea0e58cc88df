#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/hosting/HostComputeCapacityProbeResult.h"

namespace vintrel {

// Measures the host's compute capacity: every worker runs a fixed integer-mixing loop until a
// shared deadline, and the completed steps give a peak rate from which a haircut is taken. The
// budget policy compares the sustained rate with a fixed per-chip reference, so a step must stay
// one multiply-add chain plus one clock read.
struct HostComputeCapacityProbe {
    using Clock = std::chrono::steady_clock;

    static constexpr double defaultSustainedLoadHaircutFraction = 0.15;
    static constexpr std::uint64_t kInitialAccumulator = 0xC0FFEE;

    // One mixing step (unsigned 64-bit arithmetic, wrapping).
    static std::uint64_t mix(std::uint64_t accumulator, std::uint64_t count) {
        return accumulator * count * 1'667'453ULL + 0x9E3779B97F4A7C15ULL;
    }

    // One worker step for step number count (from 1): mixes, then reads the clock (once more on
    // every 1024th step). False when the deadline has come and the worker stops.
    static bool workerStep(std::uint64_t& accumulator, std::uint64_t count, Clock::time_point deadline) {
        accumulator = mix(accumulator, count);
        if (count % 1024 == 0 && Clock::now() >= deadline) {
            return false;
        }
        return Clock::now() < deadline;
    }

    // Runs one worker's loop until the deadline; returns the number of steps it completed.
    static std::uint64_t runWorker(Clock::time_point deadline);

    // Runs workerCount threads for the duration clamped into [400, 4000] ms and returns the
    // measurement; the haircut is clamped into [0.05, 0.4]. Blocks the caller for the duration.
    static HostComputeCapacityProbeResult runSynchronousProbe(std::int64_t durationMilliseconds,
                                                              double sustainedLoadHaircutFraction,
                                                              const std::string& chipBrandString,
                                                              std::int64_t workerCount);
};

}  // namespace vintrel
