/*
 * Reads the benchmark state file without keeping anything between calls. loadFrom reads at most
 * maximumFileSize and hands the bytes to HostBenchmarkState::decode. reloadFrom first takes a
 * stat-based FileStamp and skips the read when it equals the caller's stamp from last time. It
 * returns a stamp only once the file has stayed unchanged for settleTime.
 */
#include "core/hosting/HostBenchmarkStateStore.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/hosting/HostBenchmarkPaths.h"
#include "core/platform/AtomicFile.h"

namespace vintrel {

std::optional<HostBenchmarkState> HostBenchmarkStateStore::load(const std::filesystem::path& root) {
    return loadFrom(root / HostBenchmarkPaths::stateFileName);
}

std::optional<HostBenchmarkState> HostBenchmarkStateStore::loadFrom(const std::filesystem::path& file) {
    try {
        const auto bytes = atomic_file::readRegularFile(file, maximumFileSize);
        if (!bytes) return std::nullopt;
        return HostBenchmarkState::decode(std::string(bytes->begin(), bytes->end()));
    } catch (const std::exception&) {  // out of memory and the like: still just "absent"
        return std::nullopt;
    }
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
    // Seconds are scaled to nanoseconds and the sub-second part is added: 12 s and 500 ns give
    // 12,000,000,500.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

HostBenchmarkStateStore::Reload HostBenchmarkStateStore::reloadFrom(const std::filesystem::path& file,
                                                                    const std::optional<FileStamp>& known,
                                                                    std::chrono::system_clock::time_point now) {
    Reload reload;
    struct stat info {};
    // lstat does not follow links, so a symlink or other non-regular entry gets no stamp and is
    // read again on every call.
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        const FileStamp stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                              static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                              nanoseconds(info.st_ctim)};
        // A matching stamp returns with read false and the same stamp, so the caller keeps the
        // state it already holds.
        if (known && stamp == *known) {
            reload.stamp = stamp;
            return reload;
        }
        const auto nowNanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        const auto settled = std::chrono::duration_cast<std::chrono::nanoseconds>(settleTime).count();
        // With settleTime at 1 s, a file changed at 10.2 s and seen at 10.9 s gets no stamp and is
        // read again; seen at 11.3 s, its stamp is kept.
        if (std::max(stamp.modifiedNanoseconds, stamp.changedNanoseconds) + settled <= nowNanoseconds) {
            reload.stamp = stamp;
        }
    }
    // Read after the stamp was taken: a change in between shows as a new stamp next time.
    reload.read = true;
    reload.state = loadFrom(file);
    return reload;
}

}  // namespace vintrel
