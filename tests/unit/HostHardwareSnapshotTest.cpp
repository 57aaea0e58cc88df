#include "core/connectivity/HostHardwareSnapshot.h"
#include "support/ByteUnits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace vintrel {
namespace {

using test::kGiB;

TEST(HostHardwareSnapshotTest, RoundsMemoryToWholeAndDiskToOneDecimalGiB) {
    struct Case {
        std::uint64_t memory;
        std::optional<std::uint64_t> free;
        double ramGB;
        std::optional<double> diskFreeGB;
    };
    const Case cases[] = {
        {16 * kGiB, 123456 * kGiB / 1000, 16, 123.5},
        {16 * kGiB - 1, 0, 16, 0.0},
        {15 * kGiB + kGiB / 2, kGiB / 4, 16, 0.3},  // halves round away from zero
        {15 * kGiB + kGiB / 2 - 1024, std::nullopt, 15, std::nullopt},
        {0, 1000 * kGiB, 0, 1000.0},
    };
    for (const Case& c : cases) {
        const auto snapshot = HostHardwareSnapshot::from("Brand", c.memory, c.free);
        EXPECT_EQ(snapshot.ramGB, c.ramGB) << c.memory;
        EXPECT_EQ(snapshot.diskFreeGB, c.diskFreeGB) << c.memory;
    }
}

TEST(HostHardwareSnapshotTest, UnreadableBrandIsAnUnknownProcessorButEmptyBrandStaysEmpty) {
    // No vendor is guessed for a processor whose name cannot be read.
    EXPECT_EQ(HostHardwareSnapshot::from(std::nullopt, 0, std::nullopt).chip, "Unknown processor");
    EXPECT_EQ(HostHardwareSnapshot::from("", 0, std::nullopt).chip, "");
    EXPECT_EQ(HostHardwareSnapshot::from("AMD Ryzen 7 PRO", 0, std::nullopt).chip, "AMD Ryzen 7 PRO");
}

// The first "model name" of this machine's /proc/cpuinfo, read here without the reader under test.
std::optional<std::string> cpuinfoModelName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto value = line.find_first_not_of(" \t", line.find(':') + 1);
        if (value != std::string::npos) return line.substr(value, line.find_last_not_of(" \t") - value + 1);
    }
    return std::nullopt;
}

TEST(HostHardwareSnapshotTest, CurrentReadsThisMachine) {
    const auto snapshot = HostHardwareSnapshot::current();
    // The fallback name would hide a reader that finds nothing, so compare with what the machine says.
    if (const auto modelName = cpuinfoModelName()) {
        EXPECT_EQ(snapshot.chip, *modelName);
    } else {
        EXPECT_FALSE(snapshot.chip.empty());
    }
    EXPECT_GE(snapshot.ramGB, 1);
    ASSERT_TRUE(snapshot.diskFreeGB.has_value());
    EXPECT_GE(*snapshot.diskFreeGB, 0);
}

}  // namespace
}  // namespace vintrel
