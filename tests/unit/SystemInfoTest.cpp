#include "core/platform/SystemInfo.h"

#include <gtest/gtest.h>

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
