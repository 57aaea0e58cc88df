#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vintrel {

// The processor topology the compute budget scales from.
struct HostLogicalCPUTopology {
    // Online logical processors (sysconf), at least 1.
    static std::int64_t logicalCPUCount();
    // The number of performance cores on a CPU that mixes core kinds; nothing on a uniform CPU.
    static std::optional<std::int64_t> performanceLevel0LogicalCPUCount();

    // The performance-core count read under devicesRoot (normally /sys/devices): the CPU list of
    // the cpu_core PMU of an Intel hybrid processor, else the CPUs with the highest cpu_capacity under
    // system/cpu when capacities differ; nothing when the CPU is uniform or nothing can be read.
    static std::optional<std::int64_t> performanceCoreCount(const std::filesystem::path& devicesRoot);
};

}  // namespace vintrel
