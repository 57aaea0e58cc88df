#include "core/platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

class SystemInfoTest : public ::testing::Test {
protected:
    void write(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }

    test::TemporaryDirectory root;
};

TEST_F(SystemInfoTest, BrandComesFromTheFirstModelNameLine) {
    write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 170\n"
          "model name\t: Intel(R) Core(TM) Ultra 7 155H \nprocessor\t: 1\nmodel name\t: Other\n");
    write("proc/device-tree/model", std::string("Board\0", 6));
    EXPECT_EQ(SystemInfo::processorBrand(root.path()), "Intel(R) Core(TM) Ultra 7 155H");
}

TEST_F(SystemInfoTest, ReadsAcrossBlocksAndStopsAtTheCap) {
    // The first name line far into a long file (read in pieces), split where a piece ends.
    std::string cpuinfo;
    while (cpuinfo.size() < 4096 * 3 - 7) cpuinfo += "flags\t\t: fpu vme de pse tsc msr pae mce cx8\n";
    cpuinfo.resize(4096 * 3 - 7, 'x');
    write("proc/cpuinfo", cpuinfo + "\nmodel name\t: Far CPU\n");
    EXPECT_EQ(SystemInfo::processorBrand(root.path()), "Far CPU");

    // A device-tree model longer than its 4 KiB cap is cut there, not read further.
    fs::remove(root / "proc/cpuinfo");
    write("proc/device-tree/model", std::string(5000, 'M'));
    EXPECT_EQ(SystemInfo::processorBrand(root.path()), std::string(4096, 'M'));
}

TEST_F(SystemInfoTest, BrandFallsBackToTheDeviceTreeModel) {
    write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\nmodel name\t:   \n");
    write("proc/device-tree/model", std::string("Raspberry Pi 5 Model B Rev 1.0\0", 31));
    EXPECT_EQ(SystemInfo::processorBrand(root.path()), "Raspberry Pi 5 Model B Rev 1.0");
}

TEST_F(SystemInfoTest, DeviceTreeEdgeCases) {
    struct Case {
        std::string model;
        std::optional<std::string> brand;
    };
    const Case cases[] = {
        {std::string("\0", 1), std::nullopt},                       // only the terminator: no value
        {"", std::nullopt},
        {std::string("\0junk", 5), ""},                              // first byte NUL: empty name
        {"Board \xFF name", "Board \xEF\xBF\xBD name"},              // ill-formed bytes replaced
    };
    for (const Case& c : cases) {
        write("sys/firmware/devicetree/base/model", c.model);
        EXPECT_EQ(SystemInfo::processorBrand(root.path()), c.brand) << c.model;
    }
    fs::remove_all(root / "sys");
    EXPECT_EQ(SystemInfo::processorBrand(root.path()), std::nullopt);
}

TEST_F(SystemInfoTest, AppleSoCFromTheDeviceTreeNamesTheChip) {
    struct Case {
        std::string compatible;  // names separated by "|" here, by NUL in the file
        std::string model;
        std::optional<std::string> brand;
    };
    const Case cases[] = {
        // A Pro laptop with the plain chip: the product name must not make it a Pro chip.
        {"apple,j293|apple,t8103|apple,arm-platform|", "Apple MacBook Pro (13-inch, M1, 2020)",
         "Apple M1"},
        {"apple,j314s|apple,t6000|apple,arm-platform|", "Apple MacBook Pro (14-inch, M1 Pro)",
         "Apple M1 Pro"},
        {"apple,j375d|apple,t6002|apple,arm-platform|", "Apple Mac Studio (M1 Ultra, 2022)",
         "Apple M1 Ultra"},
        {"apple,j413|apple,t8112|", "Apple MacBook Air (M2, 2022)", "Apple M2"},
        {"apple,j414c|apple,t6021|", "Apple MacBook Pro (14-inch, M2 Max)", "Apple M2 Max"},
        // An SoC this build does not know, and other boards, keep the model.
        {"apple,j999|apple,t9999|", "Apple Future Mac", "Apple Future Mac"},
        {"raspberrypi,5-model-b|brcm,bcm2712|", "Raspberry Pi 5", "Raspberry Pi 5"},
        {"apple,t8103x", "Board", "Board"},  // whole names only
    };
    for (const Case& c : cases) {
        std::string names = c.compatible;
        std::replace(names.begin(), names.end(), '|', '\0');
        write("proc/device-tree/compatible", names);
        write("proc/device-tree/model", c.model + std::string(1, '\0'));
        EXPECT_EQ(SystemInfo::processorBrand(root.path()), c.brand) << c.model;
    }
}

TEST_F(SystemInfoTest, InstalledMemoryCountsOnlineBlocks) {
    constexpr std::uint64_t GiB = 1ull << 30;
    const auto blocks = [&](const std::string& blockSizeHex, int online, int offline) {
        fs::remove_all(root / "sys");
        write("sys/devices/system/memory/block_size_bytes", blockSizeHex + "\n");
        write("sys/devices/system/memory/auto_online_blocks", "online\n");
        for (int i = 0; i < online + offline; ++i) {
            write("sys/devices/system/memory/memory" + std::to_string(i) + "/online", i < online ? "1\n" : "0\n");
        }
    };
    // The kernel's own total is under the installed size: it must not decide while the tree exists.
    write("proc/meminfo", "MemTotal:       65195948 kB\nMemFree:        1024 kB\n");

    blocks("8000000", 512, 0);  // 512 x 128 MiB
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(root.path()), 64 * GiB);
    blocks("80000000", 30, 2);  // 2 GiB blocks, two taken offline
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(root.path()), 60 * GiB);

    // Without the tree, the kernel's total.
    fs::remove_all(root / "sys");
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(root.path()), 65195948ull * 1024);
    // A tree that cannot be read also falls back.
    blocks("zz", 4, 0);
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(root.path()), 65195948ull * 1024);
    write("proc/meminfo", "MemTotal: lots\n");
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(root.path()), std::nullopt);
}

TEST_F(SystemInfoTest, PrettyHostNameFromMachineInfo) {
    struct Case {
        std::string content;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"# comment\nICON_NAME=computer\nPRETTY_HOSTNAME=\"Ana's \\\"Mac\\\" mini\"\n", "Ana's \"Mac\" mini"},
        {"PRETTY_HOSTNAME='Büro Rechner'\nCHASSIS=desktop\n", "Büro Rechner"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"CHASSIS=laptop\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write("etc/machine-info", c.content);
        EXPECT_EQ(SystemInfo::prettyHostName(root.path()), c.name) << c.content;
    }
    fs::remove(root / "etc/machine-info");
    EXPECT_EQ(SystemInfo::prettyHostName(root.path()), std::nullopt);
}

TEST_F(SystemInfoTest, MemoryDiskAndHostNameOfThisMachine) {
    EXPECT_GT(SystemInfo::physicalMemoryBytes().value_or(0), 0u);
    EXPECT_TRUE(SystemInfo::availableDiskBytes(root.path()).has_value());
    EXPECT_EQ(SystemInfo::availableDiskBytes(root / "missing"), std::nullopt);
    EXPECT_FALSE(SystemInfo::networkHostName().empty());
}

}  // namespace
}  // namespace vintrel
