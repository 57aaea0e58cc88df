#include "core/hosting/HostBenchmarkStateStore.h"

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

}  // namespace vintrel
