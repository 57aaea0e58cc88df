#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

// The size of the volume that holds the operator's home folder, with the recommended system
// reserve and the range offered for the agent's work-storage allocation (GB = 2^30 bytes).
struct HostStorageCapacitySnapshot {
    double totalCapacityGB = 0;  // rounded to one decimal
    double freeSpaceGB = 0;      // rounded to one decimal
    std::int64_t recommendedSystemReserveGB = 0;
    std::int64_t recommendedMinimumWorkAllocationGB = 0;
    std::int64_t recommendedMaximumWorkAllocationGB = 0;

    // Measures the file system holding homePath (statvfs); a failed query counts as a 0 GB volume.
    static HostStorageCapacitySnapshot current(const std::string& homePath);

    // The snapshot for a volume of the given sizes in bytes; a missing free size counts as 0 and a
    // missing total as the free size.
    static HostStorageCapacitySnapshot fromByteCounts(std::optional<std::uint64_t> totalBytes,
                                                      std::optional<std::uint64_t> freeBytes);

    friend bool operator==(const HostStorageCapacitySnapshot&, const HostStorageCapacitySnapshot&) = default;
};

}  // namespace vintrel
