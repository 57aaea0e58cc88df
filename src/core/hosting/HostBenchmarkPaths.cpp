/*
 * Builds the default benchmark folder beneath the host data folder.
 */
#include "core/hosting/HostBenchmarkPaths.h"

#include "core/platform/Paths.h"

namespace vintrel {

std::filesystem::path HostBenchmarkPaths::defaultRoot() { return Paths::hostDataFolder() / "benchmarks"; }

}  // namespace vintrel
