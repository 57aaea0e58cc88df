#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/update/NativeUpdateInstallPaths.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/ProgramRun.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;
using ::testing::HasSubstr;

constexpr const char* kReleaseDownloads = "https://updates.example.test/artifacts";

// Every folder and file of the tree at root (root included) made writable for its group, as a build
// by a user whose umask is 002 leaves it.
void makeGroupWritable(const fs::path& root) {
    fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        fs::permissions(entry.path(), fs::perms::group_write, fs::perm_options::add);
    }
}

// A release made by a builder whose umask is 002, from a tree whose files are group-writable, is
// published and installs through the installer a client runs: staged by the installed application,
// swapped in by its helper, and started.
TEST(MakeReleaseTest, AReleaseMadeUnderUmask002FromAGroupWritableTreeInstallsThroughTheInstaller) {
    test::UpdateEndToEndBed bed;
    bed.install(bed.makeRelease("1.0.0", kReleaseDownloads));
    ASSERT_EQ(bed.installedVersion(), "1.0.0");

    makeGroupWritable(bed.templateBundle());
    const auto made = bed.runMakeRelease("1.1.0", kReleaseDownloads, {.broken = false, .umask = 002});
    ASSERT_EQ(made.status, 0) << made.output;
    const auto artifact = bed.releaseFolder("1.1.0") / "VintrelHost-1.1.0.zip";

    const auto staged = test::runProgram(bed.installed() / "Contents" / "MacOS" / "VintrelHost",
                                         {"--e2e-stage", artifact.string(), "1.1.0"});
    ASSERT_EQ(staged.status, 0) << staged.output;
    const auto helper = test::runProgram(Names::helperURL(bed.installed()),
                                         {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
    EXPECT_EQ(bed.installedVersion(), "1.1.0") << helper.output;
    ASSERT_TRUE(bed.waitForLaunches(1)) << helper.output;
    EXPECT_EQ(bed.launches()[0].substr(0, 6), "1.1.0 ");
}

// A bundle whose ZIP a client would refuse is not published: the script says why, as the client
// would, exits with 1 and leaves neither an artifact nor a manifest.
TEST(MakeReleaseTest, ABundleWhoseZipAClientRefusesIsNotPublished) {
    test::UpdateEndToEndBed bed;
    const auto resources = bed.templateBundle() / "Contents" / "Resources";
    fs::create_directories(resources);
    const struct {
        const char* what;
        std::vector<std::string> files;  // added to the bundle's Resources folder
        std::string link;                // a symbolic link added there, when not empty
        std::string reason;
    } cases[] = {
        {"names that differ only in case", {"notes", "NOTES"}, "",
         "The update ZIP contains duplicate or case-colliding member paths: VintrelHost.app/Contents/Resources/"},
        {"one name written precomposed and decomposed", {"caf\xC3\xA9", "cafe\xCC\x81"}, "",
         "The update ZIP contains duplicate or case-colliding member paths: VintrelHost.app/Contents/Resources/"},
        {"a colon in a name", {"a:b"}, "", "The update ZIP contains an invalid member path."},
        {"a backslash in a name", {"a\\b"}, "", "The update ZIP contains an invalid member path."},
        {"a symbolic link", {}, "link", "the bundle holds a link or special file: Contents/Resources/link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : c.files) std::ofstream(resources / name) << name << "\n";
        if (!c.link.empty()) fs::create_symlink("../Info.plist", resources / c.link);

        const auto made = bed.runMakeRelease("1.1.0", kReleaseDownloads, {});
        EXPECT_EQ(made.status, 1) << made.output;
        EXPECT_THAT(made.output, HasSubstr(c.reason));
        const auto folder = bed.releaseFolder("1.1.0");
        EXPECT_FALSE(fs::exists(folder / "VintrelHost-1.1.0.zip"));
        EXPECT_FALSE(fs::exists(folder / "appcast.json"));

        fs::remove_all(folder);
        for (const auto& name : c.files) fs::remove(resources / name);
        if (!c.link.empty()) fs::remove(resources / c.link);
    }
}

}  // namespace
}  // namespace vintrel
