/*
 * Checks how HostLogicalCPUTopology counts performance cores from a sysfs-like tree built in a
 * temporary folder, and that the counts it reports for the real host are sane. Each table row
 * writes its files under a fresh root and compares performanceCoreCount(root) with the expected
 * count, or with nullopt when no count should be given.
 */
#include "core/hosting/HostLogicalCPUTopology.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

// Writes a value as the kernel shows it in sysfs: the text and a line feed.
void writeSysfsValue(const std::filesystem::path& file, const std::string& text) {
    // Parent folders are made first because rows name nested paths such as system/cpu/cpu0 that do
    // not yet exist in the fresh root.
    std::filesystem::create_directories(file.parent_path());
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before the code under test reads it.
    std::ofstream(file) << text << "\n";
}

// The rows show the rules. A cpu_core list is counted as a CPU list: 0-3,8,10-11 gives 4 + 1 + 2 =
// 7. Without a usable list, the CPUs at the highest cpu_capacity are counted: three at 1024
// against two at 446 gives 3. Only cpuN folders count, so the cpufreq value 9999 is ignored. The
// reversed range 7-3 makes the list unusable, so capacities decide.
TEST(HostLogicalCPUTopologyTest, PerformanceCoresOnlyOnMixedCPUs) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // relative path -> contents
        std::optional<std::int64_t> expected;
    };
    // Paths are relative to /sys/devices.
    const Case cases[] = {
        {"empty folder", {}, std::nullopt},
        {"uniform capacities",
         {{"system/cpu/cpu0/cpu_capacity", "1024"}, {"system/cpu/cpu1/cpu_capacity", "1024"}}, std::nullopt},
        {"big.LITTLE capacities",
         {{"system/cpu/cpu0/cpu_capacity", "446"}, {"system/cpu/cpu1/cpu_capacity", "446"},
          {"system/cpu/cpu2/cpu_capacity", "1024"}, {"system/cpu/cpu3/cpu_capacity", "1024"},
          {"system/cpu/cpu4/cpu_capacity", "1024"}, {"system/cpu/cpufreq/cpu_capacity", "9999"}},
         3},
        {"Intel hybrid PMU list", {{"cpu_core/cpus", "0-11"}, {"cpu_atom/cpus", "12-19"}}, 12},
        {"hybrid list with single CPUs", {{"cpu_core/cpus", "0-3,8,10-11"}, {"cpu_atom/cpus", "4-7"}}, 7},
        {"uniform Intel has only the cpu PMU", {{"cpu/cpus", "0-7"}}, std::nullopt},
        // Hybrid Intel parts report equal capacities on many kernels: the PMU list must decide.
        {"PMU list wins over capacities",
         {{"cpu_core/cpus", "0-3"}, {"cpu_atom/cpus", "4-11"}, {"system/cpu/cpu0/cpu_capacity", "1024"},
          {"system/cpu/cpu5/cpu_capacity", "1024"}},
         4},
        {"malformed PMU list falls back to capacities",
         {{"cpu_core/cpus", "7-3"}, {"system/cpu/cpu0/cpu_capacity", "512"}, {"system/cpu/cpu1/cpu_capacity", "1024"}},
         1},
        {"a types folder is not read", {{"system/cpu/types/intel_core_0/cpulist", "0-11"},
                                        {"system/cpu/types/intel_atom_0/cpulist", "12-19"}}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        // A new temporary directory for each row keeps one row's files out of the next.
        test::TemporaryDirectory root;
        for (const auto& [path, text] : testCase.files) writeSysfsValue(root / path, text);
        // Streaming the row name labels any failure with the row that caused it.
        EXPECT_EQ(HostLogicalCPUTopology::performanceCoreCount(root.path()), testCase.expected) << testCase.name;
    }
}

// Reads the real host, so only bounds are checked: at least one logical CPU, and a performance
// count above zero whenever one is reported.
TEST(HostLogicalCPUTopologyTest, LogicalCountIsPositive) {
    EXPECT_GE(HostLogicalCPUTopology::logicalCPUCount(), 1);
    const auto performance = HostLogicalCPUTopology::performanceLevel0LogicalCPUCount();
    if (performance) {
        EXPECT_GT(*performance, 0);
    }
}

}  // namespace
}  // namespace vintrel
