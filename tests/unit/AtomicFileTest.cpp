#include "core/platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/platform/Error.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

TEST(AtomicFileTest, WriteReplacesTheFileWithTheRequestedModeAndLeavesNoTemporary) {
    test::TemporaryDirectory folder;
    const auto file = folder / "state.json";
    std::ofstream(file) << "old";
    atomic_file::write(file, Bytes{'n', 'e', 'w'}, 0600);
    EXPECT_EQ(atomic_file::readRegularFile(file, 100), (Bytes{'n', 'e', 'w'}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFileTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
    test::TemporaryDirectory folder;
    const auto target = folder / "occupied";
    std::filesystem::create_directories(target / "child");  // rename over a non-empty folder fails
    EXPECT_THROW(atomic_file::write(target, Bytes{'x'}), SystemError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
}

TEST(AtomicFileTest, ReadRefusesWhatIsNotASmallRegularFile) {
    test::TemporaryDirectory folder;
    std::ofstream(folder / "big") << std::string(101, 'x');
    std::ofstream(folder / "ok") << "fine";
    std::filesystem::create_symlink(folder / "ok", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir");

    EXPECT_EQ(atomic_file::readRegularFile(folder / "ok", 100), (Bytes{'f', 'i', 'n', 'e'}));
    for (const char* name : {"big", "link", "fifo", "dir", "missing"}) {
        EXPECT_EQ(atomic_file::readRegularFile(folder / name, 100), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace vintrel
