#include "core/connectivity/HostHardwareSnapshot.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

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

TEST(HostHardwareSnapshotTest, UnreadableBrandFallsBackToAppleSiliconButEmptyBrandStaysEmpty) {
    EXPECT_EQ(HostHardwareSnapshot::from(std::nullopt, 0, std::nullopt).chip, "Apple Silicon");
    EXPECT_EQ(HostHardwareSnapshot::from("", 0, std::nullopt).chip, "");
    EXPECT_EQ(HostHardwareSnapshot::from("AMD Ryzen 7 PRO", 0, std::nullopt).chip, "AMD Ryzen 7 PRO");
}

TEST(HostHardwareSnapshotTest, CurrentReadsThisMachine) {
    const auto snapshot = HostHardwareSnapshot::current();
    EXPECT_FALSE(snapshot.chip.empty());
    EXPECT_GE(snapshot.ramGB, 1);
    ASSERT_TRUE(snapshot.diskFreeGB.has_value());
    EXPECT_GE(*snapshot.diskFreeGB, 0);
}

}  // namespace
}  // namespace vintrel
