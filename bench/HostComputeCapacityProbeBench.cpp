// One capacity-probe worker step next to a loop that only reads the same clock. The step is one
// multiply-add chain plus one clock read, so its time should sit just above the clock floor; the
// budget policy's reference rate assumes exactly that.
#include <benchmark/benchmark.h>

#include "core/hosting/HostComputeCapacityProbe.h"

namespace {

using vintrel::HostComputeCapacityProbe;

void BM_ProbeWorkerStep(benchmark::State& state) {
    const auto deadline = HostComputeCapacityProbe::Clock::now() + std::chrono::hours(1);
    std::uint64_t accumulator = HostComputeCapacityProbe::kInitialAccumulator;
    std::uint64_t count = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HostComputeCapacityProbe::workerStep(accumulator, count, deadline));
        ++count;
    }
    benchmark::DoNotOptimize(accumulator);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeWorkerStep);

void BM_ClockReadFloor(benchmark::State& state) {
    const auto deadline = HostComputeCapacityProbe::Clock::now() + std::chrono::hours(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HostComputeCapacityProbe::Clock::now() < deadline);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockReadFloor);

// A whole worker loop over a short deadline: steps per second of one worker, the figure the
// budget policy compares with 2,500,000 per unit of chip score (after the haircut).
void BM_ProbeWorkerLoop(benchmark::State& state) {
    std::uint64_t steps = 0;
    for (auto _ : state) {
        steps += HostComputeCapacityProbe::runWorker(HostComputeCapacityProbe::Clock::now() +
                                                     std::chrono::milliseconds(20));
    }
    state.counters["steps_per_second"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProbeWorkerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
