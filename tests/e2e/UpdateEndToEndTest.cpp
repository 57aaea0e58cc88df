#include <gtest/gtest.h>

#include <ostream>

#include "core/update/NativeUpdateHelperExitStatus.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/FakeUpdateFeed.h"
#include "support/FileContents.h"
#include "support/ProgramRun.h"
#include "support/TestCertificateAuthority.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;
namespace helper_exit = native_update_helper_exit;

// The version ledger's refusal of a release that is not newer than every installed one.
const std::string kRefused =
    "The update is not newer than the highest installed version, so downgrade or replay was rejected.\n";

using test::readBytes;

// A whole update through real processes: 1.0.0 installed from its own release, a newer release
// made by scripts/make-release and served over loopback HTTPS, the application stand-in staging it
// and handing over to the bundle's helper, which swaps, checks, commits and relaunches.
class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        bed.install(bed.makeRelease("1.0.0", downloads()));
        ASSERT_EQ(bed.installedVersion(), "1.0.0");
    }

    std::string downloads() const { return feed.url("/artifacts"); }

    void serve(const test::UpdateEndToEndBed::Release& release) {
        feed.serveManifest(release.manifest);
        test::FakeUpdateFeed::Route route;
        route.body = readBytes(release.artifact);
        feed.route("/artifacts/" + release.artifact.filename().string(), route);
    }

    // The installed application's update steps, run as the user's application would run them.
    test::ProgramRun application(const std::vector<std::string>& arguments) const {
        return test::runProgram(bed.installed() / "Contents" / "MacOS" / "VintrelHost", arguments);
    }
    test::ProgramRun updateFromFeed(bool handOver) const {
        std::vector<std::string> arguments{"--e2e-update", feed.feedURL(), ca.certificateFile().string()};
        if (!handOver) arguments.emplace_back("--stage-only");
        return application(arguments);
    }

    test::UpdateEndToEndBed bed;
    test::TestCertificateAuthority ca;
    test::FakeUpdateFeed feed{ca};
};

TEST_F(UpdateEndToEndTest, TheHelperFinishesTheUpdateAndTheNewVersionStartsThenOlderAndRepeatedReleasesAreRefused) {
    const auto release = bed.makeRelease("1.1.0", downloads());
    serve(release);

    const auto handOver = updateFromFeed(true);
    ASSERT_EQ(handOver.status, 0) << handOver.output;
    // The relaunched application is the new one.
    ASSERT_TRUE(bed.waitForLaunches(1)) << handOver.output;
    EXPECT_EQ(bed.launches()[0].substr(0, 6), "1.1.0 ");
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    // On a loaded machine the new version's commit launch can outlast its bound; the transaction
    // then stays pending and the application's next hand-over resumes it.
    const auto journal = Names::journalURL(bed.stateDirectory());
    for (int resume = 0; resume < 10 && fs::exists(journal); ++resume) {
        const auto helper = test::runProgram(Names::helperURL(bed.installed()),
                                             {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
        EXPECT_TRUE(helper.status == helper_exit::success || helper.status == helper_exit::installFailed)
            << helper.output;
    }
    EXPECT_FALSE(fs::exists(Names::journalURL(bed.stateDirectory())));
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    ASSERT_EQ(bed.history().size(), 1U);
    EXPECT_EQ(NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / bed.history()[0]).phase,
              NativeUpdateInstallPhase::committed);

    // The feed now offers nothing newer; the installer itself refuses an older release and a
    // second copy of the installed one, whatever offered them.
    EXPECT_NE(updateFromFeed(true).status, 0);
    const auto older = bed.makeRelease("1.0.1", downloads());
    const auto downgrade = application({"--e2e-stage", older.artifact.string(), "1.0.1"});
    EXPECT_EQ(downgrade.status, 1);
    EXPECT_EQ(downgrade.output, kRefused);
    const auto copy = bed.root() / "copy.zip";
    fs::copy_file(release.artifact, copy);
    const auto again = application({"--e2e-stage", copy.string(), "1.1.0"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, kRefused);
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    EXPECT_FALSE(fs::exists(Names::journalURL(bed.stateDirectory())));
    EXPECT_EQ(bed.launches().back().substr(0, 6), "1.1.0 ");
}

TEST_F(UpdateEndToEndTest, ANewVersionThatFailsItsHealthCheckIsRolledBackAndTheOldOneRelaunched) {
    serve(bed.makeRelease("1.1.0", downloads(), true));
    const auto staged = updateFromFeed(false);
    ASSERT_EQ(staged.status, 0) << staged.output;

    // The application has exited; the helper runs as it would after the hand-over.
    const auto helper = test::runProgram(Names::helperURL(bed.installed()),
                                         {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
    EXPECT_EQ(helper.status, helper_exit::installFailed);
    EXPECT_EQ(helper.output,
              "VintrelUpdateHelper: The newly installed app failed its bounded launch health check.\n");
    ASSERT_TRUE(bed.waitForLaunches(1));
    EXPECT_EQ(bed.launches()[0].substr(0, 6), "1.0.0 ");
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    EXPECT_FALSE(fs::exists(Names::journalURL(bed.stateDirectory())));
    ASSERT_EQ(bed.history().size(), 1U);
    EXPECT_EQ(NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / bed.history()[0]).phase,
              NativeUpdateInstallPhase::rolledBack);
}

// Where a stopped swap left the bundles, and so which bundle's helper the application's resume
// starts: the new release fails its health check, and the rollback moves, restores and deletes
// bundles around the running helper and the sealing tool it verifies with.
struct ResumeCase {
    const char* name;
    NativeUpdateInstallPhase phase;  // backupCreated: between the two moves; candidateInstalled: after both
    bool fromInstalledBundle;        // else from the moved-aside previous bundle
};

void PrintTo(const ResumeCase& resume, std::ostream* out) { *out << resume.name; }

class UpdateHelperResumeTest : public UpdateEndToEndTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(UpdateHelperResumeTest, AResumedHelperWhoseNewVersionFailsItsHealthCheckRestoresTheOldOneAndSaysWhy) {
    serve(bed.makeRelease("1.1.0", downloads(), true));
    const auto staged = updateFromFeed(false);
    ASSERT_EQ(staged.status, 0) << staged.output;
    const auto journalURL = bed.stateDirectory() / "install-journal.json";
    auto journal = NativeUpdateInstallJournal::read(journalURL);
    fs::rename(bed.installed(), journal.backupPath);
    if (GetParam().phase == NativeUpdateInstallPhase::candidateInstalled) {
        fs::rename(journal.candidatePath, bed.installed());
    }
    journal.phase = GetParam().phase;
    journal.write(journalURL);

    const fs::path bundle = GetParam().fromInstalledBundle ? bed.installed() : fs::path(journal.backupPath);
    const auto helper = test::runProgram(Names::helperURL(bundle),
                                         {"--parent-pid", std::to_string(test::UpdateEndToEndBed::goneProcessId())});
    const std::string healthCheck = "The newly installed app failed its bounded launch health check.";
    EXPECT_EQ(helper.status, helper_exit::installFailed);
    EXPECT_EQ(helper.output, "VintrelUpdateHelper: " + healthCheck + "\n");
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    EXPECT_FALSE(fs::exists(journalURL));
    ASSERT_EQ(bed.history().size(), 1U);
    const auto archived = NativeUpdateInstallJournal::read(bed.stateDirectory() / "history" / bed.history()[0]);
    EXPECT_EQ(archived.phase, NativeUpdateInstallPhase::rolledBack);
    EXPECT_EQ(archived.lastError, healthCheck);
    ASSERT_TRUE(bed.waitForLaunches(1));
    EXPECT_EQ(bed.launches()[0].substr(0, 6), "1.0.0 ");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UpdateHelperResumeTest,
    ::testing::Values(ResumeCase{"between the two moves, from the moved-aside bundle",
                                 NativeUpdateInstallPhase::backupCreated, false},
                      ResumeCase{"after the candidate was installed, from the installed new bundle",
                                 NativeUpdateInstallPhase::candidateInstalled, true}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) {
        return info.param.fromInstalledBundle ? std::string("FromTheInstalledNewBundle")
                                              : std::string("FromTheMovedAsideBundle");
    });

}  // namespace
}  // namespace vintrel
