/*
 * Tests the release verifier against a temporary, unsealed bundle and a scripted command runner
 * that records every tool call and answers like a genuine release unless a test overrides one call
 * by its index. The verifier first checks the release identity, the expected version, the bundle
 * path, Info.plist, the executable, the helper and any links or special files, all before it runs
 * a tool. It then makes six tool calls in a fixed order and stops at the first refusal. Tests
 * assert the security error code, or a SystemError for file-system failures, and often the number
 * of recorded calls, which shows where checking stopped.
 */
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/ScriptedCommandRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

using SecurityCode = NativeUpdateSecurityError::Code;
using test::ScriptedCommandRunner;

// The runner only records this path and compares it; the scripted runner never runs it.
const std::filesystem::path kTool = "/opt/tools/vintrel-codesign";
// This team appears inside kHelperRequirement and in both display texts, so any team comparison
// the verifier makes is checked against it.
const std::string kTeam = "ABCDE12345";
// The exact requirement text passed as -R= in the helper's verify call; the first test also checks
// that helperRequirement(kTeam) builds this same string.
const std::string kHelperRequirement =
    "identifier \"com.vintrel.host.update-helper\" and anchor apple generic and certificate leaf[subject.OU] = "
    "\"ABCDE12345\"";

// Identity fields are the bundle identifier, the team and the designated requirement, which
// becomes the -R= argument of the first, deep verify call.
NativeAppReleaseIdentity identity() {
    return {"com.vintrel.host", kTeam, "identifier \"com.vintrel.host\" and anchor apple generic"};
}

// A bundle display that passes: it names the identifier, a flags field with bit 0x10000 marked
// runtime, a developer authority line and the team. The display-text test replaces one of these at
// a time to show each is required.
std::string bundleDisplay() {
    return "Executable=x\nIdentifier=com.vintrel.host\nCodeDirectory v=20500 flags=0x10000(runtime) hashes=4\n"
           "Authority=Developer ID Application: Vintrel (ABCDE12345)\nTeamIdentifier=ABCDE12345\n";
}
// The same shape as the bundle text, but naming the helper's own identifier, which the helper
// display check requires.
std::string helperDisplay() {
    return "Identifier=com.vintrel.host.update-helper\nflags=0x10000(runtime)\n"
           "Authority=Developer ID Application: Vintrel (ABCDE12345)\nTeamIdentifier=ABCDE12345\n";
}

using test::writeText;

// An unsealed bundle with the layout the verifier checks before it runs any tool.
class VerifierTest : public ::testing::Test {
protected:
    // Default BundleInfo, a main executable and a helper at the path NativeUpdateInstallPaths
    // picks let every pre-tool check pass, so tests reach the tools unless they break something on
    // purpose.
    void SetUp() override {
        test::writeInfoPlist(bundle, test::BundleInfo{});
        writeText(bundle / "Contents" / "MacOS" / "VintrelHost", "main");
        writeText(NativeUpdateInstallPaths::helperURL(bundle), "helper");
    }

    // Every tool answers as for a genuine release, except where answer says otherwise.
    std::shared_ptr<ScriptedCommandRunner> runner(std::function<std::optional<NativeUpdateCommandResult>(std::size_t)> answer = {}) {
        // The counter lives on the heap so the lambda, copied into the runner, keeps one shared
        // count; each runner() call starts again at zero.
        auto count = std::make_shared<std::size_t>(0);
        return std::make_shared<ScriptedCommandRunner>([answer, count](const ScriptedCommandRunner::Call& call) {
            // Post-increment makes the first call index 0, so an answer keyed on index 4 hits the
            // fifth call, the staple validation.
            const auto index = (*count)++;
            if (answer) {
                // A nullopt from answer falls through to the default reply, so an override touches
                // only the calls it names.
                if (auto result = answer(index)) return *result;
            }
            // Display calls are recognised by their first argument and the helper by the last
            // argument's file name; every non-display call succeeds with "ok".
            const bool display = call.arguments.front() == "--display";
            const bool helper = call.arguments.back().ends_with("VintrelUpdateHelper");
            return NativeUpdateCommandResult{0, display ? (helper ? helperDisplay() : bundleDisplay()) : "ok\n"};
        });
    }

    // Returns the NativeUpdateSecurityError code thrown by verify, or nullopt if none; other
    // exceptions such as SystemError propagate, which the EXPECT_THROW checks rely on. Defaults
    // are a valid version and identity.
    std::optional<SecurityCode> verifyCode(const std::shared_ptr<ScriptedCommandRunner>& scripted,
                                           const std::filesystem::path& at, const std::string& version = "1.2.3",
                                           const NativeAppReleaseIdentity& releaseIdentity = identity()) {
        const SystemNativeAppReleaseVerifier verifier(scripted, kTool);
        return test::errorCodeOf<NativeUpdateSecurityError>([&] { verifier.verify(at, version, releaseIdentity); });
    }

    test::TemporaryDirectory folder;
    std::filesystem::path bundle = folder / "VintrelHost.app";
};

TEST_F(VerifierTest, AGenuineReleaseRunsTheSixChecksWithTheirExactArguments) {
    const auto scripted = runner();
    // The path is given with a trailing slash, yet the expected arguments below use
    // bundle.string() without it, so the verifier normalises the path before passing it to the
    // tool.
    EXPECT_EQ(verifyCode(scripted, bundle.string() + "/"), std::nullopt);
    const auto helper = NativeUpdateInstallPaths::helperURL(bundle).string();
    // Order: deep strict verify of the bundle against its designated requirement, bundle display,
    // strict verify of the helper without --deep against the helper requirement, helper display,
    // staple validation, then an execute assessment.
    const std::vector<std::vector<std::string>> expected{
        {"--verify", "--deep", "--strict", "--verbose=4", "-R=" + identity().designatedRequirement, bundle.string()},
        {"--display", "--verbose=4", bundle.string()},
        {"--verify", "--strict", "--verbose=4", "-R=" + kHelperRequirement, helper},
        {"--display", "--verbose=4", helper},
        {"stapler", "validate", bundle.string()},
        {"--assess", "--type", "execute", "--verbose=4", bundle.string()},
    };
    const auto calls = scripted->calls();
    // ASSERT stops here when the count differs, so the loop never indexes past either vector.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].executable, kTool);
        EXPECT_EQ(calls[i].arguments, expected[i]) << "call " << i;
    }
    EXPECT_EQ(SystemNativeAppReleaseVerifier::helperRequirement(kTeam), kHelperRequirement);
}

// Each pass makes exactly one call exit with status 1. For example, failing = 4 lets calls 0 to 3
// succeed, the staple validation fails with notarizationStapleRejected, and exactly five calls are
// recorded, so no later tool runs after a refusal.
TEST_F(VerifierTest, EachToolRefusalEndsTheCheckWithItsOwnError) {
    const std::vector<SecurityCode> expected{
        SecurityCode::codeSignatureRejected,      SecurityCode::releaseSignatureIdentityMismatch,
        SecurityCode::codeSignatureRejected,      SecurityCode::releaseSignatureIdentityMismatch,
        SecurityCode::notarizationStapleRejected, SecurityCode::gatekeeperAssessmentRejected};
    for (std::size_t failing = 0; failing < expected.size(); ++failing) {
        const auto scripted = runner([failing](std::size_t index) -> std::optional<NativeUpdateCommandResult> {
            if (index == failing) return NativeUpdateCommandResult{1, "refused\n"};
            return std::nullopt;
        });
        EXPECT_EQ(verifyCode(scripted, bundle), expected[failing]) << "failing call " << failing;
        EXPECT_EQ(scripted->calls().size(), failing + 1);
    }
}

TEST_F(VerifierTest, DisplayTextsMustNameTheTeamTheDeveloperAuthorityTheHelperAndTheRuntime) {
    struct Case {
        std::size_t call;
        std::string output;
    };
    // Call 1 is the bundle display and call 3 the helper display. Each text exits 0 but breaks one
    // rule: another team, a non-developer authority, flags without the runtime bit, the helper
    // naming the bundle's identifier, and a helper with only the ad hoc flag.
    const std::vector<Case> cases{
        {1, "Authority=Developer ID Application: X\nflags=0x10000(runtime)\nTeamIdentifier=OTHERTEAM1\n"},
        {1, "Authority=Apple Development: X\nflags=0x10000(runtime)\nTeamIdentifier=ABCDE12345\n"},
        {1, "Authority=Developer ID Application: X\nflags=0x0(none)\nTeamIdentifier=ABCDE12345\n"},
        {3, "Identifier=com.vintrel.host\nAuthority=Developer ID Application: X\nflags=0x10000\n"
            "TeamIdentifier=ABCDE12345\n"},
        {3, "Identifier=com.vintrel.host.update-helper\nAuthority=Developer ID Application: X\nflags=0x2(adhoc)\n"
            "TeamIdentifier=ABCDE12345\n"},
    };
    for (const auto& testCase : cases) {
        const auto scripted = runner([&](std::size_t index) -> std::optional<NativeUpdateCommandResult> {
            if (index == testCase.call) return NativeUpdateCommandResult{0, testCase.output};
            return std::nullopt;
        });
        EXPECT_EQ(verifyCode(scripted, bundle), SecurityCode::releaseSignatureIdentityMismatch) << testCase.output;
    }
}

TEST_F(VerifierTest, TheRunnersFailureToStartAToolPassesThroughWithItsName) {
    const auto scripted = runner([](std::size_t index) -> std::optional<NativeUpdateCommandResult> {
        // Index 4 is the staple validation; the runner itself throws, and the verifier must let
        // that error through unchanged rather than map it to a rejection code.
        if (index == 4) throw NativeUpdateSecurityError::systemToolFailed("vintrel-codesign");
        return std::nullopt;
    });
    const SystemNativeAppReleaseVerifier verifier(scripted, kTool);
    const auto error = test::errorOf<NativeUpdateSecurityError>([&] { verifier.verify(bundle, "1.2.3", identity()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SecurityCode::systemToolFailed);
    EXPECT_EQ(error->localizedDescription(), "The required Linux update validation tool vintrel-codesign could not run.");
}

TEST_F(VerifierTest, IdentityAndVersionAreCheckedBeforeTheBundleIsTouched) {
    // Missing.app does not exist, so reaching the bundle would throw SystemError, as
    // BundlePathRules shows. Getting identity and version codes instead, with no calls recorded,
    // proves those checks come first. The lower-case team, "1.0" and the empty string are refused.
    const auto missing = folder / "Missing.app";
    auto badIdentity = identity();
    badIdentity.teamIdentifier = "abcde12345";
    auto scripted = runner();
    EXPECT_EQ(verifyCode(scripted, missing, "1.2.3", badIdentity), SecurityCode::invalidReleaseIdentity);
    EXPECT_EQ(verifyCode(scripted, missing, "1.0"), SecurityCode::invalidExpectedVersion);
    EXPECT_EQ(verifyCode(scripted, missing, ""), SecurityCode::invalidExpectedVersion);
    EXPECT_TRUE(scripted->calls().empty());
}

TEST_F(VerifierTest, BundlePathRules) {
    std::filesystem::create_directories(folder / "Other.App");
    std::filesystem::create_symlink(bundle, folder / "Link.app");
    std::filesystem::create_directories(folder / "Plain");
    writeText(folder / "File.app", "not a folder");
    // Refused in order: an extension that is not exactly lower-case .app, a relative path, a
    // symlink even to a valid bundle, a folder without the extension, a regular file, and a name
    // that is only the extension.
    const std::vector<std::filesystem::path> refused{
        folder / "Other.App", "VintrelHost.app", folder / "Link.app", folder / "Plain", folder / "File.app",
        folder / ".app"};
    for (const auto& path : refused) {
        EXPECT_EQ(verifyCode(runner(), path), SecurityCode::invalidApplicationBundle) << path;
    }
    // A well-formed path that does not exist fails as a file-system error, not as an invalid
    // bundle.
    EXPECT_THROW(verifyCode(runner(), folder / "Missing.app"), SystemError);
}

TEST_F(VerifierTest, InfoPlistMustNameThisApplicationAtTheExpectedVersionAndAPlainExecutable) {
    struct Case {
        test::BundleInfo info;
        std::string expectedVersion;
    };
    // Mismatches: another identifier, a plist version that differs from the expected one
    // ("1.2.0+build" gets past version validation yet does not match "1.2.0"), executable names
    // with a parent step, a slash or nothing, and an empty identifier.
    const std::vector<Case> mismatches{
        {{"com.vintrel.host.beta", "1.2.3", "VintrelHost"}, "1.2.3"},
        {{"com.vintrel.host", "1.2.0", "VintrelHost"}, "1.2.0+build"},
        {{"com.vintrel.host", "1.2.3", "../x"}, "1.2.3"},
        {{"com.vintrel.host", "1.2.3", "a/b"}, "1.2.3"},
        {{"com.vintrel.host", "1.2.3", ""}, "1.2.3"},
        {{"", "1.2.3", "VintrelHost"}, "1.2.3"},
    };
    for (const auto& testCase : mismatches) {
        test::writeInfoPlist(bundle, testCase.info);
        EXPECT_EQ(verifyCode(runner(), bundle, testCase.expectedVersion), SecurityCode::applicationIdentityMismatch)
            << testCase.info.identifier << " " << testCase.info.version << " " << testCase.info.executable;
    }
    // A fixture property list that parses but yields no matching identity is a mismatch, while
    // text that is not a property list throws SystemError.
    std::filesystem::copy_file(test::fixturesDir() / "update-install" / "array-binary.plist",
                               bundle / "Contents" / "Info.plist", std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(verifyCode(runner(), bundle), SecurityCode::applicationIdentityMismatch);
    writeText(bundle / "Contents" / "Info.plist", "not a property list");
    EXPECT_THROW(verifyCode(runner(), bundle), SystemError);
}

TEST_F(VerifierTest, TheExecutableAndTheHelperMustBePlainFiles) {
    // A missing executable throws SystemError; a folder in its place is refused as an invalid
    // bundle.
    test::writeInfoPlist(bundle, test::BundleInfo{"com.vintrel.host", "1.2.3", "Missing"});
    EXPECT_THROW(verifyCode(runner(), bundle), SystemError);
    std::filesystem::create_directories(bundle / "Contents" / "MacOS" / "Folder");
    test::writeInfoPlist(bundle, test::BundleInfo{"com.vintrel.host", "1.2.3", "Folder"});
    EXPECT_EQ(verifyCode(runner(), bundle), SecurityCode::invalidApplicationBundle);

    // Restoring the default plist makes the executable valid again, so only the helper is under
    // test below.
    test::writeInfoPlist(bundle, test::BundleInfo{});
    std::filesystem::remove(NativeUpdateInstallPaths::helperURL(bundle));
    EXPECT_THROW(verifyCode(runner(), bundle), SystemError);
    std::filesystem::create_directories(NativeUpdateInstallPaths::helperURL(bundle));
    EXPECT_EQ(verifyCode(runner(), bundle), SecurityCode::invalidApplicationBundle);
}

TEST_F(VerifierTest, LinksAndSpecialFilesInsideTheBundleAreRefusedBeforeAnyTool) {
    const auto frameworks = bundle / "Contents" / "Frameworks" / "A.framework";
    std::filesystem::create_directories(frameworks);
    std::filesystem::create_symlink("Versions/Current/A", frameworks / "A");
    auto scripted = runner();
    // The same runner is reused for all three refusals and its call log stays empty, so each is
    // caught before any tool runs.
    EXPECT_EQ(verifyCode(scripted, bundle), SecurityCode::archiveContainsLinkOrSpecialFile);
    std::filesystem::remove(frameworks / "A");

    ASSERT_EQ(::mkfifo((bundle / "Contents" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(verifyCode(scripted, bundle), SecurityCode::archiveContainsLinkOrSpecialFile);
    std::filesystem::remove(bundle / "Contents" / "pipe");

    // The executable stays a regular file but gains a second name outside the bundle, and the
    // verifier still refuses it.
    std::filesystem::create_hard_link(bundle / "Contents" / "MacOS" / "VintrelHost", folder / "outside");
    EXPECT_EQ(verifyCode(scripted, bundle), SecurityCode::archiveContainsLinkOrSpecialFile);
    EXPECT_TRUE(scripted->calls().empty());
}

TEST(HardenedRuntimeFlag, IsReadFromTheFirstFlagsFieldOfEachLine) {
    // Only the first flags= field on a line counts, and its digits must be lower-case hex after a
    // lower-case 0x. Bit 0x10000 must be set, so 0x10002 passes and 0x1000 does not. Leading zeros
    // are allowed, but a value too wide for 64 bits fails rather than being truncated, even though
    // its low bits include 0x10000. A later line may succeed after a malformed one.
    const std::vector<std::pair<std::string, bool>> cases{
        {"CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=3", true},
        {"flags=0x2(adhoc)", false},
        {"flags=0x1000", false},
        {"flags=0x", false},
        {"flags=0xg10000", false},
        {"flags=0x10002(adhoc,runtime)", true},
        {"flags=0X10000", false},
        {"a flags=0x0 then flags=0x10000", false},
        {"flags=0x\nflags=0x10000(runtime)\n", true},
        {"flags=0x00000000000000010000", true},
        {"flags=0x1ffffffffffffffff", false},
        {"\n\n", false},
        {"", false},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(SystemNativeAppReleaseVerifier::hasHardenedRuntimeFlag(output), expected) << output;
    }
}

// The tool name is placed between two fixed texts; a code without a tool has a fixed description
// of its own.
TEST(NativeUpdateSecurityErrorText, NamesTheToolBetweenTheFixedTexts) {
    EXPECT_EQ(NativeUpdateSecurityError::systemToolFailed("bsdtar").localizedDescription(),
              "The required Linux update validation tool bsdtar could not run.");
    EXPECT_EQ(NativeUpdateSecurityError(SecurityCode::invalidArchiveLayout).localizedDescription(),
              "The update ZIP must contain exactly one top-level VintrelHost.app.");
}

}  // namespace
}  // namespace vintrel
