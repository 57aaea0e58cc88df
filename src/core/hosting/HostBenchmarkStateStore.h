#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    // What tells one version of the state file from another without reading it: the file
    // (device and inode, so a replacement by rename counts), its size and its modification and
    // change times in nanoseconds.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;

        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    // A file changed this recently may change again within the same tick of the file system's
    // clock without its stamp changing (an in-place rewrite of the same size): its stamp is not
    // trusted until it has been left alone this long.
    static constexpr std::chrono::seconds settleTime{1};

    // The outcome of reloadFrom.
    struct Reload {
        bool read = false;                        // false: the stamp matched, nothing was read
        std::optional<HostBenchmarkState> state;  // what was read (when read)
        std::optional<FileStamp> stamp;           // give it to the next call; nothing: read again then
    };

    // Reads the state file as loadFrom does, unless its stamp equals known, the stamp an earlier
    // call returned. The returned stamp is nothing for a missing file and for one modified less
    // than settleTime before now, so such a file is read again next time. Never throws.
    static Reload reloadFrom(const std::filesystem::path& file, const std::optional<FileStamp>& known,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

}  // namespace vintrel
