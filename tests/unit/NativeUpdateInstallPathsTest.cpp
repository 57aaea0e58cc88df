#include "core/update/NativeUpdateInstallPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "support/ErrorCodeOf.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

using Code = NativeUpdateInstallerError::Code;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::optional<Code> installerErrorOf(const std::function<void()>& action) {
    return test::errorCodeOf<NativeUpdateInstallerError>(action);
}

TEST(NativeUpdateInstallPathsTest, StateFilesLieUnderTheDataHome) {
    test::TemporaryDirectory folder;
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "data/./").string());
    const auto state = folder / "data" / "com.vintrel.host" / "NativeUpdates";
    EXPECT_EQ(NativeUpdateInstallPaths::defaultStateDirectory(), state);
    EXPECT_EQ(NativeUpdateInstallPaths::defaultLedgerURL(), state / "version-floor.jsonl");
    EXPECT_EQ(NativeUpdateInstallPaths::defaultJournalURL(), state / "install-journal.json");
    EXPECT_FALSE(fs::exists(folder / "data")) << "computing the paths creates nothing";
}

TEST(EnsurePrivateDirectoryTest, CreatesMissingFoldersPrivately) {
    test::TemporaryDirectory folder;
    const auto target = folder / "a" / "b" / "state";
    ensurePrivateDirectory(target);
    for (const auto& path : {folder / "a", folder / "a" / "b", target}) {
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(modeOf(path), 0700U) << path;
    }
}

TEST(EnsurePrivateDirectoryTest, TightensAnOwnFolderTo0700) {
    test::TemporaryDirectory folder;
    for (const mode_t mode : {0755, 0700, 0000, 0777}) {
        const auto target = folder / ("mode-" + std::to_string(mode));
        fs::create_directory(target);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ensurePrivateDirectory(target);
        EXPECT_EQ(modeOf(target), 0700U) << mode;
    }
}

TEST(EnsurePrivateDirectoryTest, RefusesLinksFilesAndOtherOwnersWithoutChangingThem) {
    test::TemporaryDirectory folder;
    const auto privateFolder = folder / "private";
    fs::create_directory(privateFolder);
    ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
    fs::create_directory_symlink(privateFolder, folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    std::ofstream(folder / "file") << "x";
    ASSERT_EQ(::chmod((folder / "file").c_str(), 0644), 0);

    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "link"); }), Code::invalidStateDirectory);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "file"); }), Code::invalidStateDirectory);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "dangling"); }), Code::invalidStateDirectory);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(modeOf(folder / "file"), 0644U);
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << "nothing is created behind a dangling link";
}

TEST(EnsurePrivateDirectoryTest, RefusesAFolderOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    test::TemporaryDirectory folder;
    const auto foreign = folder / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(foreign); }), Code::invalidStateDirectory);
    EXPECT_EQ(modeOf(foreign), 0755U) << "a refused folder is left as it was";
}

TEST(EnsurePrivateDirectoryTest, PassesOnFileSystemFailures) {
    test::TemporaryDirectory folder;
    std::ofstream(folder / "file") << "x";
    EXPECT_THROW(ensurePrivateDirectory(folder / "file" / "child"), SystemError);
}

TEST(BundleMetadataTest, ReadsVersionAndExecutableOfAHostBundle) {
    test::TemporaryDirectory folder;
    test::writeInfoPlist(folder.path(), {"com.vintrel.host", "1.2.3-rc.1+build.7", "VintrelHost"});
    EXPECT_EQ(nativeBundleVersion(folder.path()), "1.2.3-rc.1+build.7");
    EXPECT_EQ(nativeExecutableURL(folder.path()), folder / "Contents" / "MacOS" / "VintrelHost");
}

TEST(BundleMetadataTest, ReadsTheBinaryForm) {
    test::TemporaryDirectory folder;
    fs::create_directories(folder / "Contents");
    fs::copy_file(fs::path(VINTREL_TEST_FIXTURES_DIR) / "update-install" / "Info-binary.plist",
                  folder / "Contents" / "Info.plist");
    EXPECT_EQ(nativeBundleVersion(folder.path()), "1.2.3");
    EXPECT_EQ(nativeExecutableURL(folder.path()), folder / "Contents" / "MacOS" / "VintrelHost");
}

TEST(BundleMetadataTest, RefusesInvalidMetadata) {
    struct Case {
        const char* name;
        test::BundleInfo info;
        bool versionRefused;
        bool executableRefused;
    };
    const Case cases[] = {
        {"other identifier", {"com.example.other", "1.2.3", "VintrelHost"}, true, true},
        {"no identifier", {"", "1.2.3", "VintrelHost"}, true, true},
        {"identifier in another case", {"com.Vintrel.host", "1.2.3", "VintrelHost"}, true, true},
        {"two-part version", {"com.vintrel.host", "1.2", "VintrelHost"}, true, false},
        {"version with a v", {"com.vintrel.host", "v1.2.3", "VintrelHost"}, true, false},
        {"no version", {"com.vintrel.host", "", "VintrelHost"}, true, false},
        {"no executable", {"com.vintrel.host", "1.2.3", ""}, false, true},
        {"executable with a slash", {"com.vintrel.host", "1.2.3", "../VintrelHost"}, false, true},
        {"executable with a backslash", {"com.vintrel.host", "1.2.3", "a\\b"}, false, true},
        {"executable dot", {"com.vintrel.host", "1.2.3", "."}, false, true},
        {"executable dot dot", {"com.vintrel.host", "1.2.3", ".."}, false, true},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        test::writeInfoPlist(folder.path(), c.info);
        const auto version = installerErrorOf([&] { nativeBundleVersion(folder.path()); });
        const auto executable = installerErrorOf([&] { nativeExecutableURL(folder.path()); });
        EXPECT_EQ(version, c.versionRefused ? std::optional(Code::invalidApplicationMetadata) : std::nullopt) << c.name;
        EXPECT_EQ(executable, c.executableRefused ? std::optional(Code::invalidApplicationMetadata) : std::nullopt)
            << c.name;
    }
}

TEST(BundleMetadataTest, ATopLevelArrayIsInvalidAndUnreadableFilesPassThrough) {
    test::TemporaryDirectory folder;
    EXPECT_THROW(nativeBundleVersion(folder.path()), SystemError) << "no Info.plist";
    fs::create_directories(folder / "Contents");
    fs::copy_file(fs::path(VINTREL_TEST_FIXTURES_DIR) / "update-install" / "array-binary.plist",
                  folder / "Contents" / "Info.plist");
    EXPECT_EQ(installerErrorOf([&] { nativeBundleVersion(folder.path()); }), Code::invalidApplicationMetadata);
    std::ofstream(folder / "Contents" / "Info.plist", std::ios::trunc) << "garbage";
    EXPECT_THROW(nativeExecutableURL(folder.path()), SystemError);
}

}  // namespace
}  // namespace vintrel
