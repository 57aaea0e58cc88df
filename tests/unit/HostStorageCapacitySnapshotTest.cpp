/*
 * Checks HostStorageCapacitySnapshot, which turns a volume's total and free byte counts into GB
 * figures with a recommended system reserve and a minimum and maximum work allocation.
 * fromByteCounts is checked on fixed byte counts. current is checked against the volume holding a
 * temporary folder and against a path that does not exist.
 */
#include "core/hosting/HostStorageCapacitySnapshot.h"

#include <gtest/gtest.h>

#include "support/ByteUnits.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using test::kGiB;

// Converts GiB to bytes so rows can state sizes as the snapshot shows them; the cast drops any
// fraction of a byte.
std::uint64_t gib(double value) { return static_cast<std::uint64_t>(value * static_cast<double>(kGiB)); }

// In these rows the reserve matches 8% of the total, kept between 15 and 80: 494.4 gives 39.6,
// then 40; 100 gives 8, raised to 15; 2048 gives 163.8, lowered to 80. The maximum is free minus
// reserve, whole GB, never below 20: 30.9 − 15 = 15.9 becomes 20, and 45.67 − 15 = 30.67 becomes
// 30.
TEST(HostStorageCapacitySnapshotTest, ReserveAndRangeFollowTheVolume) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> total, free;
        HostStorageCapacitySnapshot expected;
    };
    const Case cases[] = {
        {"494.4 GiB volume, 200 GiB free", gib(494.4), gib(200.0), {494.4, 200.0, 40, 20, 160}},
        {"100 GiB volume: reserve raised to 15", gib(100), gib(50), {100.0, 50.0, 15, 20, 35}},
        {"2 TiB volume: reserve lowered to 80", gib(2048), gib(1000), {2048.0, 1000.0, 80, 20, 920}},
        {"30.9 GiB free: maximum stays 20", gib(100), gib(30.9), {100.0, 30.9, 15, 20, 20}},
        {"missing total equals free", std::nullopt, gib(300), {300.0, 300.0, 24, 20, 276}},
        {"nothing known: a 0 GB volume", std::nullopt, std::nullopt, {0.0, 0.0, 15, 20, 20}},
        {"sizes shown to one decimal", gib(123.456), gib(45.67), {123.5, 45.7, 15, 20, 30}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(HostStorageCapacitySnapshot::fromByteCounts(testCase.total, testCase.free), testCase.expected)
            << testCase.name;
    }
}

TEST(HostStorageCapacitySnapshotTest, CurrentMeasuresTheHomeVolume) {
    test::TemporaryDirectory folder;
    // The live volume varies, so only the fixed rules are checked: the reserve lies within 15 to
    // 80 and the minimum is 20.
    const auto snapshot = HostStorageCapacitySnapshot::current(folder.path().string());
    EXPECT_GT(snapshot.totalCapacityGB, 0.0);
    EXPECT_LE(snapshot.freeSpaceGB, snapshot.totalCapacityGB);
    EXPECT_GE(snapshot.recommendedSystemReserveGB, 15);
    EXPECT_LE(snapshot.recommendedSystemReserveGB, 80);
    EXPECT_EQ(snapshot.recommendedMinimumWorkAllocationGB, 20);

    // A path that cannot be measured gives the same snapshot as having no byte counts at all.
    EXPECT_EQ(HostStorageCapacitySnapshot::current((folder / "missing").string()),
              HostStorageCapacitySnapshot::fromByteCounts(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace vintrel
