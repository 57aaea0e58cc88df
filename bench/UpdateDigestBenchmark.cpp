// SHA-256 of an update artifact from disk, as the checker and the installer compute it.
// bench/sha256-vs-openssl.sh times the whole program (bench/sha256-file) next to openssl dgst; this hashes
// the file named by VINTREL_BENCH_SHA256_FILE or, without it, a 64 MiB file it makes and removes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/update/SignedUpdateChecker.h"

namespace {

class BenchmarkFile {
public:
    BenchmarkFile() {
        if (const char* given = std::getenv("VINTREL_BENCH_SHA256_FILE"); given != nullptr && given[0] != '\0') {
            path_ = given;
            return;
        }
        std::string folder = (std::filesystem::temp_directory_path() / "vintrel-sha256-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) return;
        folder_ = folder;
        path_ = folder_ / "artifact";
        std::ofstream out(path_, std::ios::binary);
        std::vector<char> block(1024 * 1024);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < 64; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ~BenchmarkFile() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

void BM_Sha256HexOfFile(benchmark::State& state) {
    const BenchmarkFile file;
    std::error_code error;
    const auto size = std::filesystem::file_size(file.path(), error);
    if (error) {
        state.SkipWithError("no file to hash");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vintrel::SignedUpdateChecker::sha256Hex(file.path()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Sha256HexOfFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
