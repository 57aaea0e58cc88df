// The update ZIP pre-check on the archive named by VINTREL_BENCH_PREFLIGHT_ZIP (made by
// bench/update-archive-and-seal.sh); skipped when the variable is not set.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/update/DittoNativeUpdateArchiveExtractor.h"

namespace {

void BM_PreflightZIP(benchmark::State& state) {
    const char* archive = std::getenv("VINTREL_BENCH_PREFLIGHT_ZIP");
    if (!archive) {
        state.SkipWithError("VINTREL_BENCH_PREFLIGHT_ZIP is not set");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vintrel::DittoNativeUpdateArchiveExtractor::preflightZIP(archive));
    }
}
BENCHMARK(BM_PreflightZIP)->Unit(benchmark::kMillisecond);

}  // namespace
