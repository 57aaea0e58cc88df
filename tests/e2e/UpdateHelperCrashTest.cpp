#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/LibsecretSecretStore.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateHelperExitStatus.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstaller.h"
#include "core/update/NativeUpdateVersionLedger.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/CrashInjection.h"
#include "support/ProgramRun.h"
#include "support/SealedBundleFixture.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using test::UpdateEndToEndBed;
using Names = NativeUpdateInstallPaths;
namespace helper_exit = native_update_helper_exit;

const std::string kBaseline = "1.0.0";
const std::string kTarget = "1.1.0";
// The releases are staged from local files; the feed address they were made for is never used.
const std::string kDownloads = "https://127.0.0.1/artifacts";
// The ledger anchor's keyring item, as the programs name it.
constexpr const char* kLedgerService = "com.vintrel.host.update-ledger";
constexpr const char* kLedgerAccount = "version-floor-anchor-v1";

fs::path helperIn(const fs::path& bundle) { return Names::helperURL(bundle); }

// The hand-over's arguments: the application that started the helper has exited.
std::vector<std::string> parentArguments() {
    return {"--parent-pid", std::to_string(UpdateEndToEndBed::goneProcessId())};
}

std::optional<NativeUpdateInstallJournal> pendingJournal(const UpdateEndToEndBed& bed) {
    const auto url = Names::journalURL(bed.stateDirectory());
    if (!fs::exists(url)) return std::nullopt;
    return NativeUpdateInstallJournal::read(url);
}

// The version the state left by a stop implies. The swap goes on while the bundles lie as the
// journal's phase says; a move the journal has not yet recorded (the installed bundle moved aside
// while it still says prepared, the candidate moved in while it still says backup_created) makes
// recovery put the previous bundle back, as does a transaction that was rolled back.
std::string impliedVersion(const UpdateEndToEndBed& bed) {
    if (const auto journal = pendingJournal(bed)) {
        switch (journal->phase) {
            case NativeUpdateInstallPhase::prepared:
                return fs::exists(bed.installed()) ? kTarget : kBaseline;
            case NativeUpdateInstallPhase::backupCreated:
                return fs::exists(bed.installed()) ? kBaseline : kTarget;
            case NativeUpdateInstallPhase::rolledBack:
                return kBaseline;
            default:
                return kTarget;
        }
    }
    const auto history = bed.history();
    if (history.size() != 1) throw std::runtime_error("no pending journal and no single archive");
    return NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / history[0]).phase ==
                   NativeUpdateInstallPhase::committed
               ? kTarget
               : kBaseline;
}

// The helper the application's resume would start: the installed bundle's, or, when a stop between
// the two moves of the swap left nothing there, the one in the moved-aside previous application.
fs::path resumingHelper(const UpdateEndToEndBed& bed) {
    if (fs::exists(bed.installed())) return helperIn(bed.installed());
    const auto journal = pendingJournal(bed);
    if (!journal) throw std::runtime_error("nothing installed and nothing pending");
    return helperIn(fs::exists(journal->backupPath) ? fs::path(journal->backupPath) : fs::path(journal->candidatePath));
}

std::vector<std::string> extractionFolders(const UpdateEndToEndBed& bed) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bed.stateDirectory())) {
        if (Names::extractionTransactionID(entry.path().filename().string())) {
            names.push_back(entry.path().filename());
        }
    }
    return names;
}

// The end of every transaction: one complete bundle at the installed path that passes the release
// verifier at version, the journal archived once in the phase that version means, a ledger that loads
// against its keyring anchor and names version, nothing left beside the bundle, no extraction
// folder in the state directory, and the application relaunched at that version.
void expectFinished(const UpdateEndToEndBed& bed, const std::string& version) {
    ASSERT_TRUE(fs::is_directory(bed.installed())) << "nothing at the installed path";
    EXPECT_EQ(bed.installedVersion(), version);
    const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                  test::SealedBundleFixture::codesignTool());
    EXPECT_NO_THROW(verifier.verify(bed.installed(), version, test::SealedBundleFixture::releaseIdentity()));
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    EXPECT_TRUE(extractionFolders(bed).empty()) << ::testing::PrintToString(extractionFolders(bed));

    EXPECT_FALSE(fs::exists(Names::journalURL(bed.stateDirectory()))) << "the transaction is still pending";
    const auto history = bed.history();
    ASSERT_EQ(history.size(), 1U) << ::testing::PrintToString(history);
    const auto phase = version == kTarget ? NativeUpdateInstallPhase::committed : NativeUpdateInstallPhase::rolledBack;
    NativeUpdateInstallJournal archived;
    ASSERT_NO_THROW(archived =
                        NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / history[0]))
        << "the archived journal is unreadable";
    EXPECT_EQ(archived.phase, phase);

    NativeUpdateVersionLedger ledger(
        Names::ledgerURL(bed.stateDirectory()),
        std::make_shared<KeychainNativeUpdateLedgerAnchorStore>(std::make_shared<LibsecretSecretStore>(), kLedgerService,
                                                                kLedgerAccount),
        &NativeUpdateInstaller::systemClock);
    NativeUpdateVersionFloorStatus status;
    ASSERT_NO_THROW(status = ledger.status()) << "the ledger and its anchor disagree";
    EXPECT_EQ(status.currentVersion, version);

    ASSERT_TRUE(bed.waitForLaunches(1)) << "nothing was relaunched";
    EXPECT_EQ(bed.launches().back().substr(0, version.size() + 1), version + " ");
}

// 1.0.0 installed from its release and 1.1.0 staged beside it by the installed application, as it
// stands when the application hands over to its helper. Both releases are made once for the suite.
class UpdateHelperCrashBase {
protected:
    struct Releases {
        UpdateEndToEndBed maker;
        UpdateEndToEndBed::Release baseline;
        UpdateEndToEndBed::Release target;
    };

    static void makeReleases() {
        releases = new Releases;
        releases->baseline = releases->maker.makeRelease(kBaseline, kDownloads);
        releases->target = releases->maker.makeRelease(kTarget, kDownloads);
    }
    static void dropReleases() {
        delete releases;
        releases = nullptr;
    }

    void stage() {
        bed.install(releases->baseline);
        const auto run = test::runProgram(bed.installed() / "Contents" / "MacOS" / "VintrelHost",
                                          {"--e2e-stage", releases->target.artifact.string(), kTarget});
        ASSERT_EQ(run.status, 0) << run.output;
    }

    static inline Releases* releases = nullptr;
    UpdateEndToEndBed bed;
};

// The durable steps of one helper run are shared out among a few tests, each a program of its own
// within the suite's time limit: share k stops the run at steps k+1, k+1+kShares, ... and then at
// the first one the run no longer reaches.
constexpr std::uint64_t kShares = 3;

class UpdateHelperCrashTest : public UpdateHelperCrashBase, public ::testing::TestWithParam<std::uint64_t> {
protected:
    static void SetUpTestSuite() { makeReleases(); }
    static void TearDownTestSuite() { dropReleases(); }

    // Keeps the staged bundles, state directory and ledger anchor, to be put back before each run.
    void keepAside() {
        fs::copy(bed.applications(), aside / "Applications", fs::copy_options::recursive);
        fs::copy(bed.stateDirectory(), aside / "state", fs::copy_options::recursive);
        const auto anchor = LibsecretSecretStore().lookup(kLedgerService, kLedgerAccount);
        ASSERT_EQ(anchor.status, kSecretSuccess);
        anchor_ = anchor.secret;
    }

    // Puts back what keepAside kept, with an empty launch log.
    void putBack() {
        for (const auto& [kept, live] : {std::pair{aside / "Applications", bed.applications()},
                                         std::pair{aside / "state", bed.stateDirectory()}}) {
            fs::remove_all(live);
            fs::copy(kept, live, fs::copy_options::recursive);
        }
        fs::remove(bed.root() / "launches.log");
        ASSERT_EQ(LibsecretSecretStore().store(kLedgerService, kLedgerAccount, anchor_), kSecretSuccess);
    }

    test::TemporaryDirectory aside;

private:
    Bytes anchor_;
};

TEST_P(UpdateHelperCrashTest, AHelperStoppedAtAnyDurableStepIsFinishedByTheNextHelper) {
    ASSERT_NO_FATAL_FAILURE(stage());
    ASSERT_NO_FATAL_FAILURE(keepAside());
    // A helper that outlives a stop in one of its children relaunches the application; that one logs
    // elsewhere, so that its start is not one of the counted steps.
    const test::TemporaryDirectory otherLog;
    test::CrashRunOptions options;
    options.onlyUnder = bed.root();  // the bundles and the state directory
    options.environment = {"VINTREL_E2E_LAUNCH_LOG=" + (otherLog / "launches.log").string()};

    std::uint64_t stops = 0;
    std::uint64_t nothingInstalled = 0;
    for (std::uint64_t point = 1 + GetParam();; point += kShares) {
        ASSERT_LT(point, 1000U) << "the helper's run never completed";
        SCOPED_TRACE("stopped at step " + std::to_string(point));
        ASSERT_NO_FATAL_FAILURE(putBack());
        auto command = parentArguments();
        command.insert(command.begin(), helperIn(bed.installed()).string());
        const auto run = test::runWithCrashPoint(command, point, options);
        const bool completed = run.stepsReached < point;
        if (completed) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
        } else {
            ++stops;
        }
        if (!fs::exists(bed.installed())) ++nothingInstalled;

        std::string version;
        ASSERT_NO_THROW(version = impliedVersion(bed)) << run.output;
        // The application's resume, repeated while a slow machine leaves the commit pending.
        for (int resume = 0; resume < 3; ++resume) {
            fs::path helper;
            ASSERT_NO_THROW(helper = resumingHelper(bed)) << run.output;
            const auto again = test::runProgram(helper, parentArguments());
            EXPECT_TRUE(again.status == helper_exit::success || again.status == helper_exit::installFailed)
                << again.output;
            if (!fs::exists(Names::journalURL(bed.stateDirectory()))) break;
        }
        expectFinished(bed, version);
        if (HasFailure() || completed) break;
    }
    std::printf("stops covered: %llu, of which %llu left nothing at the installed path\n",
                static_cast<unsigned long long>(stops), static_cast<unsigned long long>(nothingInstalled));
    EXPECT_GT(stops, 10U / kShares) << "the run has fewer durable steps than a swap and a commit";
    EXPECT_GT(nothingInstalled, 0U) << "no stop fell between the two moves of the swap";
}

INSTANTIATE_TEST_SUITE_P(Shares, UpdateHelperCrashTest, ::testing::Range<std::uint64_t>(0, kShares),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return "Share" + std::to_string(info.param + 1);
                         });

// An installed update whose application can no longer be started.
class UpdateHelperRelaunchTest : public UpdateHelperCrashBase, public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeReleases(); }
    static void TearDownTestSuite() { dropReleases(); }
};

TEST_F(UpdateHelperRelaunchTest, AnUpdateThatCannotBeStartedAfterItsCommitEndsAt77) {
    ASSERT_NO_FATAL_FAILURE(stage());
    // The new version's commit launch takes the execute bits off its own program.
    const test::ScopedEnvironment unstartable("VINTREL_E2E_UNSTARTABLE_AFTER_COMMIT", "1");
    auto run = test::runProgram(helperIn(bed.installed()), parentArguments());
    // On a loaded machine the commit launch can outlast its bound; the next hand-over resumes it.
    for (int resume = 0;
         resume < 3 && run.status == helper_exit::installFailed && fs::exists(Names::journalURL(bed.stateDirectory()));
         ++resume) {
        run = test::runProgram(helperIn(bed.installed()), parentArguments());
    }
    EXPECT_EQ(run.status, helper_exit::relaunchFailed);
    EXPECT_EQ(run.output, "VintrelUpdateHelper: the updated Vintrel Host app could not be relaunched\n");
    EXPECT_EQ(bed.installedVersion(), kTarget);
    EXPECT_FALSE(fs::exists(Names::journalURL(bed.stateDirectory())));
    ASSERT_EQ(bed.history().size(), 1U);
    EXPECT_EQ(NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / bed.history()[0]).phase,
              NativeUpdateInstallPhase::committed);
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
}

}  // namespace
}  // namespace vintrel
