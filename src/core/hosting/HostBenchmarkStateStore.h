#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/hosting/HostBenchmarkState.h"

namespace vintrel {

// Reads the agent's benchmark state file; holds no state and no cache.
struct HostBenchmarkStateStore {
    HostBenchmarkStateStore() = delete;

    // Largest state file that is decoded (1 MiB); anything longer reads as absent.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    // Reads benchmark-state.json in root; see load(from).
    static std::optional<HostBenchmarkState> load(const std::filesystem::path& root);
    // Reads the state file at file. Never throws: a missing, unreadable, non-regular, oversized or
    // undecodable file gives nothing. Never reads more than maximumFileSize + 1 bytes or blocks.
    static std::optional<HostBenchmarkState> loadFrom(const std::filesystem::path& file);
};

}  // namespace vintrel
