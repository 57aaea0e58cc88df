#pragma once

#include <filesystem>

namespace vintrel {

// The folder the host and the agent share for benchmark files, and the names of those files.
struct HostBenchmarkPaths {
    HostBenchmarkPaths() = delete;

    // <host data folder>/benchmarks, computed on each call; nothing is created on disk.
    static std::filesystem::path defaultRoot();
    // Written by the agent, read by the host.
    static constexpr const char* stateFileName = "benchmark-state.json";
    // Written or removed by the host, read by the agent.
    static constexpr const char* rerunRequestFileName = "rerun-request.json";
};

}  // namespace vintrel
