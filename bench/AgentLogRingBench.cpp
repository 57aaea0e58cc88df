// How fast the agent log ring ingests a child's output, and the host's peak memory meanwhile,
// next to the floor: `cat` copying the same stream into /dev/null.
//
//   build/default/bench/vintrel_benchmarks --benchmark_filter=AgentLogRing
//
// Counters: lines_per_second (lines ingested per wall-clock second, child start to exit handled)
// and peak_rss_mib (the host's resident-set high-water mark during the run).
// The ring alone: bench/agent-log-flood.py runs the same kind of flood through the real host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "core/hosting/AgentLogRing.h"
#include "core/platform/Process.h"

namespace {

constexpr long kLines = 2'000'000;
const std::string kLine = "2026-12-14T10:00:00Z INFO job 1234 frame 567 encoded in 12 ms vt_device_Abc123";

std::string floodCommand(const std::string& sink) {
    return "yes '" + kLine + "' | head -n " + std::to_string(kLines) + sink;
}

// The host's resident-set high-water mark in MiB; reset() starts a new measurement.
struct PeakMemory {
    static void reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
    static double mebibytes() {
        std::ifstream status("/proc/self/status");
        std::string key;
        while (status >> key) {
            if (key == "VmHWM:") {
                double kib = 0;
                status >> kib;
                return kib / 1024.0;
            }
        }
        return 0;
    }
};

// Work handed to the "main thread" (this benchmark's thread), like the supervisor's main queue.
class WorkQueue {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(fn));
        }
        ready_.notify_one();
    }
    void runUntil(const bool& done) {
        while (!done) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !work_.empty(); });
                fn = std::move(work_.front());
                work_.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
};

void BM_AgentLogRingFromChild(benchmark::State& state) {
    double seconds = 0;
    double peak = 0;
    std::size_t stored = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        WorkQueue queue;
        vintrel::AgentLogRing ring;
        ring.setTokenInUse("vt_device_Abc123");
        bool exited = false;
        const auto start = std::chrono::steady_clock::now();
        auto process = vintrel::Process::launch(
            {"/bin/sh", {"-c", floodCommand("")}, {}},
            [&](std::shared_ptr<const vintrel::Process::OutputChunk> chunk) {
                queue.post([&ring, chunk] { ring.appendOutput(chunk->bytes); });
            },
            [&](int) {
                queue.post([&] {
                    ring.flushOutput();
                    exited = true;
                });
            });
        queue.runUntil(exited);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, PeakMemory::mebibytes());
        stored = ring.lines().size();
    }
    state.counters["lines_per_second"] = static_cast<double>(kLines) * static_cast<double>(state.iterations()) / seconds;
    state.counters["peak_rss_mib"] = peak;
    state.counters["ring_lines"] = static_cast<double>(stored);
}
BENCHMARK(BM_AgentLogRingFromChild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same stream copied by cat into /dev/null, child start to exit.
void BM_CatIntoDevNull(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        WorkQueue queue;
        bool exited = false;
        const auto start = std::chrono::steady_clock::now();
        auto process = vintrel::Process::launch({"/bin/sh", {"-c", floodCommand(" | cat > /dev/null")}, {}}, nullptr,
                                                [&](int) { queue.post([&] { exited = true; }); });
        queue.runUntil(exited);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lines_per_second"] = static_cast<double>(kLines) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_CatIntoDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
