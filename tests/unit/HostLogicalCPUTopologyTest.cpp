#include "core/hosting/HostLogicalCPUTopology.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

TEST(HostLogicalCPUTopologyTest, PerformanceCoresOnlyOnMixedCPUs) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // relative path -> contents
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"empty folder", {}, std::nullopt},
        {"uniform capacities", {{"cpu0/cpu_capacity", "1024"}, {"cpu1/cpu_capacity", "1024"}}, std::nullopt},
        {"big.LITTLE capacities",
         {{"cpu0/cpu_capacity", "446"}, {"cpu1/cpu_capacity", "446"}, {"cpu2/cpu_capacity", "1024"},
          {"cpu3/cpu_capacity", "1024"}, {"cpu4/cpu_capacity", "1024"}, {"cpufreq/cpu_capacity", "9999"}},
         3},
        {"hybrid types list",
         {{"types/intel_core_0/cpulist", "0-11"}, {"types/intel_atom_0/cpulist", "12-19"}}, 12},
        {"hybrid list with single CPUs", {{"types/intel_core_0/cpulist", "0-3,8,10-11"}, {"types/intel_atom_0/cpulist", "4-7"}},
         7},
        {"one core type is not hybrid", {{"types/intel_core_0/cpulist", "0-7"}}, std::nullopt},
        {"malformed list", {{"types/intel_core_0/cpulist", "7-3"}, {"types/intel_atom_0/cpulist", "0-2"}}, std::nullopt},
        {"capacities win over types",
         {{"cpu0/cpu_capacity", "512"}, {"cpu1/cpu_capacity", "1024"}, {"types/intel_core_0/cpulist", "0-11"},
          {"types/intel_atom_0/cpulist", "12-19"}},
         1},
    };
    for (const auto& testCase : cases) {
        test::TemporaryDirectory root;
        for (const auto& [path, text] : testCase.files) writeFile(root / path, text);
        EXPECT_EQ(HostLogicalCPUTopology::performanceCoreCount(root.path()), testCase.expected) << testCase.name;
    }
}

TEST(HostLogicalCPUTopologyTest, LogicalCountIsPositive) {
    EXPECT_GE(HostLogicalCPUTopology::logicalCPUCount(), 1);
    const auto performance = HostLogicalCPUTopology::performanceLevel0LogicalCPUCount();
    if (performance) {
        EXPECT_GT(*performance, 0);
    }
}

}  // namespace
}  // namespace vintrel
