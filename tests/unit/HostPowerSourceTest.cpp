/*
 * Checks HostPowerSource::isOnBattery against power-supply trees built in a temporary folder. Each
 * supply gets its own subfolder holding a type file and, optionally, online, status and scope
 * files. A parameterized table covers mixes of mains, USB and battery supplies. Further tests
 * cover missing or unreadable trees, and supplies reached through directory symlinks the way the
 * kernel's class folder lists them.
 */
#include "core/hosting/HostPowerSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

// One supply as written to disk. A field left empty means its file is not created, which differs
// from a file holding empty text.
struct Supply {
    std::string name;
    std::string type;
    std::optional<std::string> online;
    std::optional<std::string> status;
    std::optional<std::string> scope;
};

// Writes one supply folder the way the kernel shows it (each value ends in a line feed).
void writeSupply(const std::filesystem::path& folder, const Supply& supply) {
    // create_directories also makes the tree root, which does not exist until the first supply is
    // written.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "type") << supply.type << '\n';
    if (supply.online) std::ofstream(folder / "online") << *supply.online << '\n';
    if (supply.status) std::ofstream(folder / "status") << *supply.status << '\n';
    if (supply.scope) std::ofstream(folder / "scope") << *supply.scope << '\n';
}

// One table row: the supplies to write and whether isOnBattery must report battery power.
struct PowerCase {
    const char* name;
    std::vector<Supply> supplies;
    bool onBattery;
};

// Lets gtest print a failing row by its name instead of as raw bytes.
void PrintTo(const PowerCase& row, std::ostream* out) { *out << row.name; }

class HostPowerSourceTreeTest : public testing::TestWithParam<PowerCase> {};

TEST_P(HostPowerSourceTreeTest, ReadsTheTree) {
    test::TemporaryDirectory root;
    // Each supply is written to a folder named after it, so supplies within a row need distinct
    // names.
    for (const auto& supply : GetParam().supplies) writeSupply(root / supply.name, supply);
    EXPECT_EQ(HostPowerSource::isOnBattery(root.path()), GetParam().onBattery);
}

// In these rows, battery power is reported exactly when some battery without a Device scope is
// Discharging and no Mains, USB or USB_PD supply reads online 1. A Full or Not charging battery
// reads as mains, and a Device-scoped battery such as a mouse is ignored.
const Supply kAcOnline{"AC", "Mains", "1", {}, {}};
const Supply kAcOffline{"AC", "Mains", "0", {}, {}};
const Supply kBatteryDischarging{"BAT0", "Battery", {}, "Discharging", {}};

// The generator turns each row's name into the test name, so names must be unique and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Trees, HostPowerSourceTreeTest,
    testing::Values(
        PowerCase{"Empty", {}, false},
        PowerCase{"MainsOnline", {kAcOnline, {"BAT0", "Battery", {}, "Charging", {}}}, false},
        PowerCase{"BatteryDischargingOnly", {kBatteryDischarging}, true},
        PowerCase{"MainsOfflineBatteryDischarging", {kAcOffline, kBatteryDischarging}, true},
        PowerCase{"MainsOnlineAndBatteryDischarging", {kAcOnline, kBatteryDischarging}, false},
        PowerCase{"UsbPowerDeliveryOnline", {{"ucsi-source-psy-1", "USB_PD", "1", {}, {}}, kBatteryDischarging}, false},
        PowerCase{"UsbOnlineMainsOffline", {kAcOffline, {"usb", "USB", "1", {}, {}}, kBatteryDischarging}, false},
        PowerCase{"BatteryFullWithoutMains", {{"BAT0", "Battery", {}, "Full", {}}}, false},
        PowerCase{"BatteryNotChargingWithoutMains", {{"BAT1", "Battery", {}, "Not charging", {}}}, false},
        PowerCase{"DesktopWithDischargingMouse", {{"hidpp_battery_0", "Battery", {}, "Discharging", "Device"}}, false},
        PowerCase{"LaptopWithDischargingMouse",
                  {kAcOffline, {"hidpp_battery_0", "Battery", {}, "Discharging", "Device"}, kBatteryDischarging}, true},
        PowerCase{"SecondBatteryDischarging",
                  {{"BAT0", "Battery", {}, "Full", {}}, {"BAT1", "Battery", {}, "Discharging", {}}}, true}),
    [](const testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

TEST(HostPowerSourceTest, MissingOrUnreadableTreesCountAsMains) {
    test::TemporaryDirectory folder;
    // A tree path that does not exist reads as mains power rather than raising an error.
    EXPECT_FALSE(HostPowerSource::isOnBattery(folder / "missing"));

    // A regular file in place of the tree folder also reads as mains.
    std::ofstream(folder / "not-a-folder") << "x";
    EXPECT_FALSE(HostPowerSource::isOnBattery(folder / "not-a-folder"));

    // A battery whose type cannot be read as a file is not taken for a battery.
    const auto root = folder / "tree";
    std::filesystem::create_directories(root / "BAT0");
    // A FIFO is not a regular file, so the type counts as unreadable and the Discharging status
    // below is not enough to report battery power.
    ASSERT_EQ(::mkfifo((root / "BAT0" / "type").c_str(), 0600), 0);
    std::ofstream(root / "BAT0" / "status") << "Discharging\n";
    EXPECT_FALSE(HostPowerSource::isOnBattery(root));
}

TEST(HostPowerSourceTest, FollowsTheClassFolderSymbolicLinks) {
    // The kernel lists supplies as links into the device tree.
    test::TemporaryDirectory folder;
    // The real supply folders live under devices, while class holds only symlinks to them.
    writeSupply(folder / "devices" / "BAT0", kBatteryDischarging);
    writeSupply(folder / "devices" / "AC", kAcOffline);
    std::filesystem::create_directories(folder / "class");
    std::filesystem::create_directory_symlink(folder / "devices" / "BAT0", folder / "class" / "BAT0");
    std::filesystem::create_directory_symlink(folder / "devices" / "AC", folder / "class" / "AC");
    // An offline AC supply and a discharging battery, both reached through links, give battery
    // power, so the links are followed.
    EXPECT_TRUE(HostPowerSource::isOnBattery(folder / "class"));

    // Changing only the file behind the link flips the result, so each call reads the current
    // files.
    std::ofstream(folder / "devices" / "AC" / "online") << "1\n";
    EXPECT_FALSE(HostPowerSource::isOnBattery(folder / "class"));
}

}  // namespace
}  // namespace vintrel
