/*
 * Runs the bundled sealing tool directly through the system command runner. It checks that each
 * refusal has its own exit status and a fixed start to its output, and that its sign command
 * creates the seal folder with mode 0755 under a restrictive umask and flushes it into its parent.
 * Bundles come from the sealed-bundle fixture: one stapled, one unstapled, and one changed after
 * sealing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "codesign/CodesignExit.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/FlushLog.h"
#include "support/SealedBundleFixture.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

using codesign::CodesignExit;
using test::SealedBundleFixture;
namespace fs = std::filesystem;

// The sealing tool tells its refusals apart by exit status, while each keeps its one line of output.
TEST(VintrelCodesignTest, EachRefusalHasItsOwnStatus) {
    test::TemporaryDirectory folder;
    const auto stapled = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(stapled);
    const auto unstapled = folder / "Unstapled" / "VintrelHost.app";
    test::SealedBundleOptions withoutStaple;
    withoutStaple.staple = false;
    SealedBundleFixture::makeBundle(unstapled, withoutStaple);
    const auto tampered = folder / "Tampered" / "VintrelHost.app";
    SealedBundleFixture::makeBundle(tampered);
    // Appending a newline to Info.plist after sealing breaks this copy's seal, while the bundle
    // stays stapled.
    std::ofstream(tampered / "Contents" / "Info.plist", std::ios::app) << "\n";

    // Only the start of the output is compared, so the text after the path or prefix can change
    // without breaking the test.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        CodesignExit status;
        std::string outputStart;
    } cases[] = {
        {"a sound bundle verifies", {"--verify", "--deep", "--strict", stapled.string()}, CodesignExit::success,
         stapled.string() + ": valid on disk"},
        {"a changed file", {"--verify", "--deep", "--strict", tampered.string()}, CodesignExit::sealRejected,
         tampered.string() + ": "},
        {"a requirement outside the grammar", {"--verify", "-R=anchor nobody", stapled.string()},
         CodesignExit::invalidRequirement, "invalid requirement: "},
        {"an unknown command", {"--unseal", stapled.string()}, CodesignExit::usage, "usage: "},
        {"no path", {"--verify", "--deep"}, CodesignExit::usage, "usage: "},
        {"a stapled bundle", {"stapler", "validate", stapled.string()}, CodesignExit::success,
         "The validate action worked!"},
        {"no staple", {"stapler", "validate", unstapled.string()}, CodesignExit::stapleRejected,
         unstapled.string() + ": "},
        {"an accepted bundle", {"--assess", "--type", "execute", stapled.string()}, CodesignExit::success,
         stapled.string() + ": accepted"},
        {"assessing without a staple", {"--assess", "--type", "execute", unstapled.string()},
         CodesignExit::assessmentRejected, unstapled.string() + ": rejected ("},
    };
    const SystemNativeUpdateCommandRunner runner{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = runner.run(SealedBundleFixture::codesignTool(), c.arguments);
        // The tool's output goes into the failure message, so a wrong status shows what the tool
        // printed.
        EXPECT_EQ(result.exitCode, codesign::exitStatus(c.status)) << result.output;
        EXPECT_TRUE(result.output.starts_with(c.outputStart)) << result.output;
    }
}

// Sealing makes the bundle's seal folder with its mode whatever the umask and flushes it into the
// bundle, so that the seal written into it cannot be lost with the folder on a power cut.
TEST(VintrelCodesignTest, SealingMakesTheSealFolderDurably) {
    test::TemporaryDirectory folder;
    const auto bundle = folder / "VintrelHost.app";
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist/>\n";
    const auto signing = test::signingDir();
    // Under umask 077 a folder made with the default mode would come out 0700. The shell sets that
    // umask and then execs the tool, with $0 and $@ as the tool path and its arguments, so the
    // 0755 checked below must come from the tool itself.
    const auto calls = test::loggedRun(
        {"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\"", SealedBundleFixture::codesignTool().string(), "sign",
         "--identifier", "com.vintrel.host", "--certificate", (signing / "developer.pem").string(), "--key",
         (signing / "developer.key").string(), bundle.string()},
        folder.path());
    // An empty list means each folder the logged run created was flushed into its parent.
    EXPECT_EQ(test::foldersNotFlushedIntoParent(calls, true), std::vector<std::string>{});
    EXPECT_EQ(fs::status(bundle / "Contents" / "_CodeSignature").permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace vintrel
