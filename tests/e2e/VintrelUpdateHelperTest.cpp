/*
 * Tests the update helper's argument and path rules by calling its functions directly, then runs
 * the helper program itself from inside a test bundle. The first group covers parsing the parent
 * id, finding the application bundle from the helper's own path (either embedded in an accepted
 * bundle or through a pending transaction journal), waiting for the parent to end, and the exit
 * statuses. The fixture group installs a plain 1.0.0 bundle in an UpdateEndToEndBed and runs the
 * helper inside it. Each run is judged by its status, its whole output, whether a data directory
 * appeared and which launches the bed recorded.
 */
#include "helper/VintrelUpdateHelper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/ForkedChild.h"
#include "support/ProgramRun.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using update_helper::parentProcessId;
using Names = NativeUpdateInstallPaths;
namespace helper_exit = native_update_helper_exit;

// The exact output expected from every rejected invocation, compared whole in two tests, so any
// change to the message fails both.
const std::string kInvalid = "VintrelUpdateHelper: invalid invocation\n";

TEST(VintrelUpdateHelperArguments, ParentProcessIdFollowsTheDecimalInt32Rule) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> pid;
    };
    // Accepted text is decimal digits with at most one leading plus and any leading zeros, valued
    // 2 through 2147483647. Rejected: 1 and 0, any minus, a value past that limit (2147483648 is
    // one above it), spaces, hex, letters, full-width digits and an empty value.
    const std::vector<Case> cases{
        {"4242", 4242},      {"+4242", 4242}, {"0004242", 4242}, {"2", 2},        {"2147483647", 2147483647},
        {"1", {}},           {"0", {}},       {"-7", {}},        {"abc", {}},     {"99999999999", {}},
        {"2147483648", {}},  {"", {}},        {"+", {}},         {" 4242", {}},   {"4242 ", {}},
        {"42a", {}},         {"+-42", {}},    {"４２", {}},      {"0x10", {}},    {"-2147483648", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parentProcessId({"helper", "--parent-pid", c.text}), c.pid) << '"' << c.text << '"';
    }
    // The argument list must be exactly the program name, --parent-pid and one value: a missing
    // value, an extra argument or another flag name all give no id.
    EXPECT_EQ(parentProcessId({"helper", "--parent-pid"}), std::nullopt);
    EXPECT_EQ(parentProcessId({"helper", "--parent-pid", "4242", "extra"}), std::nullopt);
    EXPECT_EQ(parentProcessId({"helper", "--pid", "4242"}), std::nullopt);
}

// Only a helper directly in the Helpers folder of an accepted bundle has an application: three
// folders up is not enough when the two between are not Contents/Helpers.
TEST(VintrelUpdateHelperArguments, BundleIsTheAcceptedOneWhoseHelpersFolderHoldsTheProgram) {
    // The bundle is the folder three levels above the program after lexical normalisation, which
    // is why the x/.. case is accepted. Only VintrelHost.app and Vintrel Host.app count as
    // accepted names.
    const struct {
        const char* program;
        std::optional<fs::path> bundle;
    } cases[] = {
        {"/A/VintrelHost.app/Contents/Helpers/VintrelUpdateHelper", "/A/VintrelHost.app"},
        {"/A/Vintrel Host.app/Contents/Helpers/x/../VintrelUpdateHelper", "/A/Vintrel Host.app"},
        {"/A/Other.app/Contents/Helpers/VintrelUpdateHelper", std::nullopt},
        {"/A/VintrelHost.app/Contents/MacOS/VintrelUpdateHelper", std::nullopt},
        {"/A/VintrelHost.app/Contents/Resources/VintrelUpdateHelper", std::nullopt},
        {"/A/VintrelHost.app/Other/Helpers/VintrelUpdateHelper", std::nullopt},
        {"/A/VintrelHost.app/Contents/Helpers/sub/VintrelUpdateHelper", std::nullopt},
        {"/tmp/VintrelUpdateHelper", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_helper::applicationURLForEmbeddedHelper(c.program), c.bundle) << c.program;
    }
    // A relative program path is resolved against the current working directory.
    const auto relative = update_helper::applicationURLForEmbeddedHelper("VintrelHost.app/Contents/Helpers/H");
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, fs::current_path() / "VintrelHost.app");
}

// Every journal field is filled so the written journal is complete. The candidate and backup paths
// come from transactionBundleURL for one fixed transaction id.
TEST(VintrelUpdateHelperArguments, AMovedAsideBundleOfThePendingTransactionLeadsToTheInstalledPath) {
    test::TemporaryDirectory state;
    const fs::path applications = "/A/Applications";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    NativeUpdateInstallJournal journal;
    journal.transactionID = id;
    journal.destinationPath = (applications / "VintrelHost.app").string();
    using BundleRole = Names::BundleRole;
    journal.candidatePath = Names::transactionBundleURL(applications, id, BundleRole::candidate).string();
    journal.backupPath = Names::transactionBundleURL(applications, id, BundleRole::backup).string();
    journal.baselineVersion = "1.0.0";
    journal.targetVersion = "1.1.0";
    journal.artifactSHA256 = std::string(64, 'a');
    journal.observedLedgerSequence = 1;
    journal.createdAtUnixSeconds = 1;
    const auto helperIn = [](const fs::path& bundle) { return Names::helperURL(bundle).string(); };
    // Asks which application a helper placed in the given bundle belongs to, reading the pending
    // journal from the state directory.
    const auto derived = [&](const fs::path& bundle) {
        return update_helper::applicationURLForTransactionBundle(helperIn(bundle), state.path());
    };

    // Nothing is pending.
    EXPECT_EQ(derived(journal.backupPath), std::nullopt);

    // Once the journal is written where the helper looks for it, bundles named by this transaction
    // lead back to its destination.
    journal.write(Names::journalURL(state));
    struct Case {
        fs::path bundle;
        std::optional<fs::path> application;
    };
    // The backup and candidate bundles of this id lead to the destination, even through x/... The
    // failed role, another transaction id, another parent folder and an unrelated bundle do not.
    const std::vector<Case> cases{
        {journal.backupPath, applications / "VintrelHost.app"},
        {journal.candidatePath, applications / "VintrelHost.app"},
        {Names::transactionBundleURL(applications / "x" / "..", id, BundleRole::backup),
         applications / "VintrelHost.app"},
        {Names::transactionBundleURL(applications, id, BundleRole::failed), std::nullopt},
        {Names::transactionBundleURL(applications, "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b",
                                                        BundleRole::backup),
         std::nullopt},
        {"/B/Applications" / fs::path(journal.backupPath).filename(), std::nullopt},
        {applications / "Other.app", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derived(c.bundle), c.application) << c.bundle;
    }
    // Inside the right bundle but not in its Helpers folder.
    for (const auto& folder : {fs::path("Contents") / "MacOS", fs::path("Contents") / "Resources"}) {
        const auto program = fs::path(journal.backupPath) / folder / "VintrelUpdateHelper";
        // Here the helper sits directly under Contents/MacOS or Contents/Resources, so it is
        // outside Contents/Helpers.
        EXPECT_EQ(update_helper::applicationURLForTransactionBundle(program.string(), state.path()), std::nullopt)
            << program;
    }

    // A journal naming an installed bundle the installer would refuse leads nowhere.
    journal.destinationPath = (applications / "Other.app").string();
    journal.write(Names::journalURL(state));
    // The same backup bundle now leads nowhere, because the destination named in the journal is
    // not an accepted bundle name.
    EXPECT_EQ(derived(journal.backupPath), std::nullopt);
}

// The helper goes on as soon as the application has ended, also while it is a zombie its own parent
// has not reaped yet, and not while it runs.
TEST(VintrelUpdateHelperArguments, TheWaitForTheApplicationEndsWhenItDoes) {
    // The comparison at the next check shows the wait returned soon after the child ended, well
    // before its two-minute limit.
    const pid_t exiting = test::forkChild(std::chrono::milliseconds(200));
    ASSERT_GT(exiting, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(update_helper::waitForParentToExit(exiting, std::chrono::minutes(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    // With a zero timeout the child is still unreaped here, yet it already counts as ended.
    EXPECT_TRUE(update_helper::waitForParentToExit(exiting, std::chrono::milliseconds(0))) << "a zombie";
    // After this reap the id no longer exists, and that also counts as ended.
    ASSERT_EQ(::waitpid(exiting, nullptr, 0), exiting);
    EXPECT_TRUE(update_helper::waitForParentToExit(exiting, std::chrono::milliseconds(0))) << "gone";

    const pid_t running = test::forkChild(std::nullopt);
    ASSERT_GT(running, 0);
    // A child that keeps running makes the wait give up after 300 ms with false. It is then killed
    // and reaped so it does not outlive the test.
    EXPECT_FALSE(update_helper::waitForParentToExit(running, std::chrono::milliseconds(300)));
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

TEST(VintrelUpdateHelperArguments, StatusesAndFailureLine) {
    using update_helper::HelperExit;
    EXPECT_EQ(update_helper::exitStatus(HelperExit::invalidInvocation), 64);
    EXPECT_EQ(update_helper::exitStatus(HelperExit::parentDidNotExit), 75);
    EXPECT_EQ(update_helper::exitStatus(HelperExit::installFailed), 76);
    EXPECT_EQ(update_helper::exitStatus(HelperExit::relaunchFailed), 77);
    // failureLine puts the program name and a colon in front of the text and ends it with a
    // newline. This is the shape of every output line checked in the program tests.
    EXPECT_EQ(update_helper::failureLine("x y"), "VintrelUpdateHelper: x y\n");
}

// The helper program itself, inside an unsealed bundle of the application stand-in.
class VintrelUpdateHelperProgramTest : public ::testing::Test {
protected:
    // Each test starts from a fresh unsealed 1.0.0 bundle at the installed path, and helper()
    // points into its Helpers folder.
    void SetUp() override { bed.makePlainBundle(bed.installed(), "1.0.0"); }
    fs::path helper() const { return Names::helperURL(bed.installed()); }

    test::UpdateEndToEndBed bed;
};

TEST_F(VintrelUpdateHelperProgramTest, InvalidInvocationsEndAt64WithoutWaitingOrTouchingAnything) {
    // These mirror the rejected parse cases. The test's own id with an extra argument would
    // otherwise be a valid parent.
    const std::vector<std::vector<std::string>> invocations{
        {},
        {"--parent-pid"},
        {"--parent-pid", "1"},
        {"--parent-pid", "0"},
        {"--parent-pid", "-7"},
        {"--parent-pid", "abc"},
        {"--parent-pid", "99999999999"},
        {"--parent-pid", std::to_string(::getpid()), "extra"},
        {"--parent", std::to_string(::getpid())},
    };
    for (const auto& arguments : invocations) {
        // The test's own id is a parent that never exits: a helper that waited would take 30 s.
        const auto run = test::runProgram(helper(), arguments, std::chrono::seconds(20));
        EXPECT_EQ(run.status, helper_exit::invalidInvocation) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.output, kInvalid) << ::testing::PrintToString(arguments);
    }
    // No data directory and no launch show that rejection happens before any install work or
    // relaunch.
    EXPECT_FALSE(fs::exists(bed.root() / "data"));
    EXPECT_TRUE(bed.launches().empty());
}

TEST_F(VintrelUpdateHelperProgramTest, AHelperCopiedOutOfItsBundleEndsAt64) {
    // Each copy sits somewhere other than Contents/Helpers of an accepted bundle. Because the
    // parent is already gone, a copy that was accepted would go on to install instead of ending at
    // once.
    for (const auto& copy : {bed.root() / "VintrelUpdateHelper", Names::helperURL(bed.root() / "Other.app"),
                             bed.root() / "VintrelHost.app" / "Contents" / "VintrelUpdateHelper",
                             bed.installed() / "Contents" / "Resources" / "VintrelUpdateHelper",
                             bed.installed() / "Contents" / "MacOS" / "VintrelUpdateHelper"}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(helper(), copy);
        const auto run = test::runProgram(copy, {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
        EXPECT_EQ(run.status, helper_exit::invalidInvocation) << copy;
        EXPECT_EQ(run.output, kInvalid) << copy;
    }
    EXPECT_FALSE(fs::exists(bed.root() / "data"));
    EXPECT_TRUE(bed.launches().empty());
}

TEST_F(VintrelUpdateHelperProgramTest, AParentThatNeverExitsEndsAt75AfterAboutThirtySecondsWithoutRelaunch) {
    const auto start = std::chrono::steady_clock::now();
    // The plus form checks that the program itself accepts a leading plus. The test's own id never
    // exits, so the helper waits its full limit, and 29 s is the lower bound allowed for that
    // wait.
    const auto run = test::runProgram(helper(), {"--parent-pid", "+" + std::to_string(::getpid())});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
    EXPECT_EQ(run.status, helper_exit::parentDidNotExit);
    EXPECT_EQ(run.output,
              "VintrelUpdateHelper: the parent app did not exit within 30 seconds; no replacement was attempted\n");
    EXPECT_FALSE(fs::exists(bed.root() / "data"));
    EXPECT_TRUE(bed.launches().empty());
}

TEST_F(VintrelUpdateHelperProgramTest, AParentThatIsGoneIsNotWaitedForAndAFailedPerformStillRelaunches) {
    // Nothing is staged, so perform fails; the application comes back before the helper reports.
    const auto run = test::runProgram(helper(), {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
    // Install fails because nothing is staged. The output must be one line with the program prefix
    // and must not be the message for a parent that did not exit.
    EXPECT_EQ(run.status, helper_exit::installFailed);
    EXPECT_EQ(run.output.rfind("VintrelUpdateHelper: ", 0), 0U) << run.output;
    EXPECT_EQ(run.output.find("did not exit"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.back(), '\n');
    // The relaunch is waited for rather than read at once, since its record may appear after the
    // helper has already ended.
    ASSERT_TRUE(bed.waitForLaunches(1));
    // The relaunched application is the unchanged 1.0.0 bundle, recorded with its version followed
    // by a space.
    EXPECT_EQ(bed.launches()[0].substr(0, 6), "1.0.0 ");
}

TEST_F(VintrelUpdateHelperProgramTest, TheSpacedBundleNameIsAccepted) {
    const auto spaced = bed.applications() / "Vintrel Host.app";
    fs::rename(bed.installed(), spaced);
    const auto run = test::runProgram(Names::helperURL(spaced),
                                      {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
    // Ending at installFailed rather than invalidInvocation shows that the spaced bundle name
    // passed the bundle check. The launch that follows confirms the relaunch from that bundle.
    EXPECT_EQ(run.status, helper_exit::installFailed) << run.output;
    ASSERT_TRUE(bed.waitForLaunches(1));
}

}  // namespace
}  // namespace vintrel
