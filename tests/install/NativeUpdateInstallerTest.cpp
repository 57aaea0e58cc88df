#include "core/update/NativeUpdateInstaller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <tuple>
#include <thread>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateHealthResponse.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/NativeUpdateVersionFloorCommitResponder.h"
#include "support/ErrorCodeOf.h"
#include "support/FileLockWaiters.h"
#include "support/InstallerErrorOf.h"
#include "support/NativeUpdateInstallerTestBed.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using InstallerCode = NativeUpdateInstallerError::Code;
using Phase = NativeUpdateInstallPhase;
using Role = NativeUpdateInstallerExecutionRole;
using Names = NativeUpdateInstallPaths;
using BundleRole = Names::BundleRole;
using test::errorCodeOf;
using test::NativeUpdateInstallerTestBed;

using test::installerErrorOf;

// Reports whether anything, even a dangling symbolic link, sits at path. symlink_status does not
// follow a final link, and because an error code is passed, a missing path or unreachable parent
// yields false instead of throwing.
bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Stages 1.0.0 -> 1.1.0 with an application-role installer.
PreparedNativeUpdateInstallation stageUpdate(NativeUpdateInstallerTestBed& bed, const std::string& version = "1.1.0") {
    // Every stage in this file passes an empty optional as the last argument. A different version
    // string stages that release instead, as the deferred-commit test does with 1.2.0.
    return bed.installer(Role::application).stage(bed.artifact(version), bed.destination(), bed.stateDirectory(),
                                                  std::nullopt);
}

// Puts the pending journal in phase and the bundles in the shape that phase promises, as a run
// stopped right after writing it would leave them (the health check and ledger are not run).
void advanceTo(NativeUpdateInstallerTestBed& bed, Phase phase) {
    auto journal = bed.journal();
    const fs::path destination = journal.destinationPath, candidate = journal.candidatePath,
                   backup = journal.backupPath;
    // For every phase other than prepared, the installed bundle is moved aside to the journal's
    // backup path. prepared leaves both bundles where the stage put them.
    if (phase != Phase::prepared) fs::rename(destination, backup);
    // Only phases past backupCreated also move the candidate into the destination. So
    // backupCreated leaves no bundle at the destination, while candidateInstalled,
    // healthCheckPassed and ledgerCommitted all find the new release installed.
    if (phase != Phase::prepared && phase != Phase::backupCreated) fs::rename(candidate, destination);
    // The phase is written only after the bundles have moved, so the journal never claims a shape
    // the disk does not yet have. The ledger is not touched, which is why a ledgerCommitted
    // journal made here lacks its ledger entry.
    journal.phase = phase;
    journal.write(bed.journalURL());
}

// Checks the end state every successful transaction must reach: the new release installed, no
// update bundles left, and the pending journal gone and archived as the single committed history
// entry.
void expectCommitted(const NativeUpdateInstallerTestBed& bed, const std::string& transactionID) {
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    EXPECT_FALSE(present(bed.journalURL()));
    EXPECT_EQ(bed.history(), std::vector<std::string>{transactionID + "-committed.json"});
    const auto status = bed.ledger().status();
    // The stage observes the baseline at sequence 1, so the committed transition must be exactly
    // the next entry, 2. A transition recorded twice would show 3.
    EXPECT_EQ(status.sequence, 2);
    EXPECT_EQ(status.currentVersion, "1.1.0");
}

// ---- Trust and staging ----

TEST(NativeUpdateInstallerTest, TrustNeedsAValidIdentity) {
    NativeUpdateInstallerTestBed bed;
    // The test bed's default identity gives trust. No identity, or one whose bundle identifier
    // does not match, gives none.
    EXPECT_TRUE(bed.installer(Role::application).hasConfiguredInstallationTrust());
    EXPECT_FALSE(bed.installerWithIdentity(std::nullopt, Role::application).hasConfiguredInstallationTrust());
    auto broken = bed.identity();
    broken.bundleIdentifier = "com.example.other";
    EXPECT_FALSE(bed.installerWithIdentity(broken, Role::application).hasConfiguredInstallationTrust());
}

TEST(NativeUpdateInstallerTest, StagingWithoutTrustStillTakesTheLockFirst) {
    NativeUpdateInstallerTestBed bed;
    auto installer = bed.installerWithIdentity(std::nullopt, Role::application);
    // The stage fails on trust only after creating the state directory and its lock file, as the
    // following checks show, and before writing any journal.
    EXPECT_EQ(installerErrorOf([&] {
                  installer.stage(bed.artifact("1.1.0"), bed.destination(), bed.stateDirectory(), std::nullopt);
              }),
              InstallerCode::installationTrustNotConfigured);
    EXPECT_TRUE(fs::is_directory(bed.stateDirectory()));
    EXPECT_TRUE(fs::is_regular_file(Names::transactionLockURL(bed.stateDirectory())));
    EXPECT_FALSE(present(bed.journalURL()));
}

TEST(NativeUpdateInstallerTest, AStageLeavesAPreparedJournalACandidateAndTheBaseline) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);

    EXPECT_EQ(prepared.version, "1.1.0");
    EXPECT_EQ(prepared.journalURL, bed.journalURL());
    const auto journal = bed.journal();
    EXPECT_EQ(journal.phase, Phase::prepared);
    EXPECT_EQ(journal.transactionID, prepared.transactionID);
    EXPECT_EQ(journal.baselineVersion, "1.0.0");
    EXPECT_EQ(journal.targetVersion, "1.1.0");
    // The ledger the bed starts with holds only the baseline, at sequence 1. An ordinary upgrade
    // carries neither a rollback nonce nor an authorization.
    EXPECT_EQ(journal.observedLedgerSequence, 1);
    EXPECT_EQ(journal.rollbackNonce, std::nullopt);
    EXPECT_EQ(journal.rollbackAuthorization, std::nullopt);
    EXPECT_EQ(journal.destinationPath, bed.destination().string());
    // Leftovers are listed by bare name, hence the empty parent folder. After a stage the only
    // update bundle is this transaction's candidate, and the extraction folder is already gone.
    EXPECT_EQ(bed.leftovers(),
              std::vector<std::string>{
                  Names::transactionBundleURL({}, prepared.transactionID, BundleRole::candidate)});
    EXPECT_TRUE(bed.extractionFolders().empty());
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
    EXPECT_EQ(bed.ledger().status().currentVersion, "1.0.0");
    // Installed bundle, extracted bundle, candidate: three verifications.
    const auto calls = bed.verifier->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "VintrelHost.app@1.0.0");
    EXPECT_EQ(calls[1], "VintrelHost.app@1.1.0");
    EXPECT_EQ(calls[2],
              Names::transactionBundleURL({}, prepared.transactionID, BundleRole::candidate).string() +
                  "@1.1.0");

    // A pending journal refuses a second stage and changes nothing.
    const auto before = fs::last_write_time(bed.journalURL());
    EXPECT_EQ(installerErrorOf([&] { stageUpdate(bed); }), InstallerCode::transactionAlreadyPending);
    EXPECT_EQ(fs::last_write_time(bed.journalURL()), before);
    EXPECT_EQ(bed.leftovers().size(), 1u);
}

TEST(NativeUpdateInstallerTest, AnArtifactThatChangedAfterItsCheckIsRefused) {
    // Each change is made after bed.artifact returned the artifact, so the file no longer matches
    // what the artifact describes; only a stage that checks the file again can notice.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
        {"grew by one byte", [](const fs::path& file) { std::ofstream(file, std::ios::app | std::ios::binary) << 'x'; }},
        {"shrank by one byte", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }},
        {"same size, other content",
         [](const fs::path& file) {
             // Opening for both reading and writing neither truncates nor grows the file.
             // Overwriting one byte at offset 10 keeps the size equal while changing the content.
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.seekp(10);
             stream.put('\x7f');
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // A fresh test bed per case keeps one case's leftovers or journal from deciding the next.
        NativeUpdateInstallerTestBed bed;
        const auto artifact = bed.artifact("1.1.0");
        change(artifact.localURL);
        EXPECT_EQ(installerErrorOf([&] {
                      bed.installer(Role::application)
                          .stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
                  }),
                  InstallerCode::preparedArtifactChanged);
        EXPECT_TRUE(bed.leftovers().empty());
    }
}

TEST(NativeUpdateInstallerTest, OnlyARealBundleWithAnAcceptedNameIsADestination) {
    NativeUpdateInstallerTestBed bed;
    // Other.app is a real release bundle, so its refusal rests on its name alone.
    bed.makeReleaseBundle(bed.applications() / "Other.app", "1.0.0");
    fs::create_directory_symlink(bed.destination(), bed.root() / "Linked.app");
    // The link inside this folder carries the accepted name, so only its being a link can get it
    // refused.
    fs::create_directories(bed.root() / "VintrelHost.app");
    fs::create_directory_symlink(bed.destination(), bed.root() / "VintrelHost.app" / "VintrelHost.app");
    const std::vector<std::pair<const char*, fs::path>> refused = {
        {"another name", bed.applications() / "Other.app"},
        {"a link to the bundle", bed.root() / "VintrelHost.app" / "VintrelHost.app"},
        {"a relative path", "Applications/VintrelHost.app"},
        {"nothing there", bed.root() / "Missing" / "VintrelHost.app"},
    };
    // Each refused destination must fail before any journal is written; this is checked once,
    // after the loop.
    for (const auto& [name, destination] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(installerErrorOf([&, &destination = destination] {
                      bed.installer(Role::application)
                          .stage(bed.artifact("1.1.0"), destination, bed.stateDirectory(), std::nullopt);
                  }),
                  InstallerCode::invalidDestination);
    }
    EXPECT_FALSE(present(bed.journalURL()));

    // The older installation's name is accepted.
    const auto legacy = bed.applications() / "Vintrel Host.app";
    fs::rename(bed.destination(), legacy);
    const auto prepared = bed.installer(Role::application)
                              .stage(bed.artifact("1.1.0"), legacy, bed.stateDirectory(), std::nullopt);
    EXPECT_EQ(bed.journal().destinationPath, legacy.string());
    EXPECT_TRUE(present(
        Names::transactionBundleURL(bed.applications(), prepared.transactionID, BundleRole::candidate)));
}

TEST(NativeUpdateInstallerTest, ACandidateThatFailsVerificationLeavesNothingBehind) {
    NativeUpdateInstallerTestBed bed;
    // The hook throws only for the candidate bundle, so both earlier verifications pass. The
    // failure therefore comes after the candidate was placed, and the stage must remove it along
    // with its extraction folder.
    bed.verifier->setHook([](const fs::path& app, const std::string&) {
        if (app.filename().string().ends_with(".candidate.app")) {
            throw NativeUpdateSecurityError(NativeUpdateSecurityError::Code::codeSignatureRejected);
        }
    });
    // The security error reaches the caller as thrown, not wrapped into an installer error.
    EXPECT_EQ(errorCodeOf<NativeUpdateSecurityError>([&] { stageUpdate(bed); }),
              NativeUpdateSecurityError::Code::codeSignatureRejected);
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    EXPECT_FALSE(present(bed.journalURL()));
    EXPECT_TRUE(bed.extractionFolders().empty());
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
}

TEST(NativeUpdateInstallerTest, AnExtractedBundleOfAnotherVersionIsRefusedBeforeAnythingIsPlaced) {
    NativeUpdateInstallerTestBed bed;
    auto artifact = bed.artifact("1.2.0");
    // The manifest names 1.1.0 but the archive holds 1.2.0: the real verifier refuses it.
    artifact.manifest.version = "1.1.0";
    // EXPECT_THROW checks only the type, so any security error code satisfies it. The checks that
    // follow show the refusal came before any bundle or journal was left.
    EXPECT_THROW(bed.installer(Role::application).stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt),
                 NativeUpdateSecurityError);
    EXPECT_TRUE(bed.leftovers().empty());
    EXPECT_TRUE(bed.extractionFolders().empty());
    EXPECT_FALSE(present(bed.journalURL()));
}

TEST(NativeUpdateInstallerTest, ALeftoverCandidateOfAnotherTransactionDoesNotCollideAndIsSwept) {
    NativeUpdateInstallerTestBed bed;
    // A candidate name for another transaction exists before staging. The stage sweeps it because
    // no pending journal names it, and its own candidate gets a different name from its new
    // transaction identifier.
    const auto old = Names::transactionBundleURL(
        bed.applications(), "00000000-0000-4000-8000-000000000000", BundleRole::candidate);
    fs::create_directories(old);
    const auto prepared = stageUpdate(bed);
    EXPECT_FALSE(present(old)) << "no pending journal names it";
    EXPECT_NE(bed.journal().candidatePath, old.string());
    EXPECT_EQ(bed.journal().transactionID, prepared.transactionID);
}

// A forked child staging an artifact: it exits 0 on success, 100 + the installer error's code, or
// 99. A child still running when its owner goes is killed.
class StagingChild {
public:
    // The fork happens in the member initializer. The parent returns at once holding the child's
    // pid, while the child runs the stage on its copy of the test bed and ends with _exit. _exit
    // runs no destructors or exit handlers, so the child neither runs the bed's destructor nor
    // reports to the test framework.
    StagingChild(NativeUpdateInstallerTestBed& bed, const PreparedUpdateArtifact& artifact) : pid_(::fork()) {
        if (pid_ != 0) return;
        int status = 99;
        try {
            bed.installer(Role::application).stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
            status = 0;
        } catch (const NativeUpdateInstallerError& error) {
            // An exit status keeps only 8 bits, so 100 plus the error code reads back intact only
            // while codes stay below 156.
            status = 100 + static_cast<int>(error.code());
        } catch (...) {
        }
        ::_exit(status);
    }
    // Only a child not yet reaped is killed and waited for; an ended one was already reaped by
    // running or exitStatus.
    ~StagingChild() {
        if (!running()) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    StagingChild(const StagingChild&) = delete;
    StagingChild& operator=(const StagingChild&) = delete;

    // Whether it has not ended yet; an ended child is reaped and its status kept.
    bool running() {
        if (ended_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        ended_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // Waits for its end: its exit status, or -1 when a signal ended it.
    int exitStatus() {
        if (!ended_) {
            int status = 0;
            ended_ = true;
            exitStatus_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exitStatus_;
    }

private:
    pid_t pid_;
    bool ended_ = false;
    int exitStatus_ = -1;
};

// Polls condition until it holds or child has ended; whether it held. A child that ended can no
// longer bring about what the test waits for, so a broken rule fails the test at once.
bool waitWhileRunning(StagingChild& child, const std::function<bool()>& condition) {
    test::waitUntil([&] { return condition() || !child.running(); }, 600s, 10ms);
    return condition();
}

TEST(NativeUpdateInstallerTest, ASecondProcessStagingWaitsForTheLockThenFindsTheTransactionPending) {
    NativeUpdateInstallerTestBed bed;
    const auto inside = bed.root() / "first-is-inside";
    const auto proceed = bed.root() / "first-may-proceed";
    // The first stage holds the lock inside its candidate check until the test lets it go on; it
    // ends without waiting when the test has gone.
    const pid_t testProcess = ::getpid();
    // The hook is part of the test bed the child copies at fork, so it runs in the first child.
    // Clearing it later in this process leaves that child's copy unchanged, and the second child
    // starts without it.
    bed.verifier->setHook([&](const fs::path& app, const std::string&) {
        if (!app.filename().string().ends_with(".candidate.app")) return;
        std::ofstream(inside).put('1');
        test::waitUntil([&] { return present(proceed) || ::getppid() != testProcess; }, 600s, 10ms);
    });
    // Both artifacts are made here, before either fork, so each child works on an artifact of its
    // own.
    const auto firstArtifact = bed.artifact("1.1.0");
    const auto secondArtifact = bed.artifact("1.1.0");
    StagingChild first(bed, firstArtifact);
    ASSERT_TRUE(waitWhileRunning(first, [&] { return present(inside); }))
        << "the first stage ended with " << first.exitStatus() << " before its candidate check";

    bed.verifier->setHook({});
    StagingChild second(bed, secondArtifact);
    // The lock is identified by its inode, so the helper can tell a waiter on this very file from
    // one on any other.
    struct stat lockFile {};
    ASSERT_EQ(::stat(Names::transactionLockURL(bed.stateDirectory()).c_str(), &lockFile), 0);
    const bool secondWaits = waitWhileRunning(second, [&] { return test::someoneWaitsForLock(lockFile.st_ino); });
    // The first child is released whatever the wait found, so it can finish and free the lock
    // before the results are checked.
    std::ofstream(proceed).put('1');
    EXPECT_TRUE(secondWaits) << "the second stage must wait for the first one's lock";
    EXPECT_EQ(first.exitStatus(), 0);
    // Once the second stage gets the lock, it finds the first one's prepared journal and refuses.
    // The single leftover is the first stage's candidate.
    EXPECT_EQ(second.exitStatus(), 100 + static_cast<int>(InstallerCode::transactionAlreadyPending));
    EXPECT_EQ(bed.journal().phase, Phase::prepared);
    EXPECT_EQ(bed.leftovers().size(), 1u);
}

// ---- Perform ----

TEST(NativeUpdateInstallerTest, TheHelperCompletesATransactionThroughTheNewApplication) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    // The helper's result names the transaction and the installed version, with false because it
    // did not resume an interrupted run.
    const auto result = bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory());
    EXPECT_EQ(result, (NativeUpdateInstallationResult{prepared.transactionID, "1.1.0", false}));
    // There is one launch in health-check mode and one in version-floor mode, and the health
    // directory those launches answer through is left empty.
    EXPECT_EQ(bed.launchModes->healthChecks(), 1);
    EXPECT_EQ(bed.launchModes->versionFloorCommits(), 1);
    expectCommitted(bed, prepared.transactionID);
    EXPECT_TRUE(fs::is_empty(Names::healthDirectory(bed.stateDirectory())));
}

TEST(NativeUpdateInstallerTest, EachRoleResumesFromEveryPhaseBeforeTheLedger) {
    for (const auto role : {Role::application, Role::embeddedHelper}) {
        for (const auto phase : {Phase::prepared, Phase::backupCreated, Phase::candidateInstalled}) {
            // rawValue gives the phase's stored value for the trace message.
            SCOPED_TRACE(::testing::Message() << "role " << static_cast<int>(role) << " phase " << rawValue(phase));
            NativeUpdateInstallerTestBed bed;
            const auto prepared = stageUpdate(bed);
            advanceTo(bed, phase);
            const auto result = bed.installer(role).perform(bed.journalURL(), bed.stateDirectory());
            // Only a journal found past prepared counts as recovering an interrupted transaction.
            // Every phase here still runs the health check once, because none of them has passed
            // it yet.
            EXPECT_EQ(result.didRecoverInterruptedTransaction, phase != Phase::prepared);
            EXPECT_EQ(bed.launchModes->healthChecks(), 1);
            expectCommitted(bed, prepared.transactionID);
        }
    }
}

TEST(NativeUpdateInstallerTest, AFailedHealthCheckRestoresThePreviousBundle) {
    for (const auto role : {Role::application, Role::embeddedHelper}) {
        SCOPED_TRACE(static_cast<int>(role));
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        // The health check throws the way a failing launch would, for either role.
        bed.launchModes->setHealthCheck([](const auto&, const auto&, const auto&) {
            throw NativeUpdateInstallerError(InstallerCode::postInstallHealthCheckFailed);
        });
        EXPECT_EQ(installerErrorOf([&] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                  InstallerCode::postInstallHealthCheckFailed);
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
        EXPECT_FALSE(present(bed.journalURL()));
        // A rolled-back transaction is archived under its identifier with a rolled_back suffix,
        // and its lastError keeps the failure's description.
        ASSERT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
        const auto archived =
            NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / bed.history().front());
        EXPECT_EQ(archived.lastError, "The newly installed app failed its bounded launch health check.");
        EXPECT_EQ(bed.ledger().status().currentVersion, "1.0.0");
        // No version-floor launch follows a failed health check, so the ledger stays at the
        // baseline.
        EXPECT_EQ(bed.launchModes->versionFloorCommits(), 0);
    }
}

TEST(NativeUpdateInstallerTest, AMissedVersionFloorLaunchLeavesTheTransactionPendingUntilTheNextRun) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    // The version-floor launch fails with a timeout, and the helper reports it as a deferred
    // commit rather than as the timeout.
    bed.launchModes->setVersionFloorCommit([](const auto&, const auto&, const auto&) {
        throw NativeUpdateInstallerError(InstallerCode::postInstallHealthCheckTimedOut);
    });
    auto helper = bed.installer(Role::embeddedHelper);
    EXPECT_EQ(installerErrorOf([&] { helper.perform(bed.journalURL(), bed.stateDirectory()); }),
              InstallerCode::versionFloorCommitDeferred);
    // The health check passed and the new bundle stays installed, yet the ledger still names
    // 1.0.0. The pending journal also blocks any new stage, even of 1.2.0.
    EXPECT_EQ(bed.journal().phase, Phase::healthCheckPassed);
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    EXPECT_EQ(bed.ledger().status().currentVersion, "1.0.0");
    EXPECT_EQ(installerErrorOf([&] { stageUpdate(bed, "1.2.0"); }), InstallerCode::transactionAlreadyPending);

    // The next run launches the version-floor mode again (for real this time) and finishes.
    bed.launchModes->setVersionFloorCommit([](const auto& app, const auto& version, const auto& state) {
        SystemNativeUpdateApplicationVersionFloorCommitter(test::ScriptedLaunchModes::generousLimits())
            .commit(app, version, state);
    });
    const auto result = helper.perform(bed.journalURL(), bed.stateDirectory());
    EXPECT_TRUE(result.didRecoverInterruptedTransaction);
    // The resumed run does not repeat the health check. The version-floor count of 2 covers the
    // failed launch and this one.
    EXPECT_EQ(bed.launchModes->healthChecks(), 1);
    EXPECT_EQ(bed.launchModes->versionFloorCommits(), 2);
    expectCommitted(bed, prepared.transactionID);
}

TEST(NativeUpdateInstallerTest, LaterPhasesFinishWithoutLaunchingAnything) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    advanceTo(bed, Phase::healthCheckPassed);
    // The application role records the transition itself from a journal at healthCheckPassed,
    // moving it to ledgerCommitted.
    bed.installer(Role::application).commitVersionFloorFromInstalledApplication(bed.destination(), bed.stateDirectory());
    EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);

    // From ledgerCommitted the helper only has to confirm the ledger and archive, so neither
    // launch mode is started.
    const auto result = bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory());
    EXPECT_TRUE(result.didRecoverInterruptedTransaction);
    EXPECT_EQ(bed.launchModes->healthChecks(), 0);
    EXPECT_EQ(bed.launchModes->versionFloorCommits(), 0);
    expectCommitted(bed, prepared.transactionID);
}

TEST(NativeUpdateInstallerTest, ACommittedJournalIsOnlyArchived) {
    for (const auto role : {Role::application, Role::embeddedHelper}) {
        SCOPED_TRACE(role == Role::application ? "application" : "embedded helper");
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        // A full run comes first so the archived journal is a genuine committed one.
        bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory());
        // Put the finished journal back as if archiving had been interrupted.
        auto journal =
            NativeUpdateInstallJournal::read(Names::historyDirectory(bed.stateDirectory()) / bed.history().front());
        // The whole history folder is removed so that archiving again leaves exactly one entry.
        fs::remove_all(Names::historyDirectory(bed.stateDirectory()));
        journal.write(bed.journalURL());
        const auto result = bed.installer(role).perform(bed.journalURL(), bed.stateDirectory());
        // The third field is true: a committed journal found pending counts as a recovered
        // transaction.
        EXPECT_EQ(result, (NativeUpdateInstallationResult{prepared.transactionID, "1.1.0", true}));
        expectCommitted(bed, prepared.transactionID);
    }
}

TEST(NativeUpdateInstallerTest, ARolledBackJournalIsArchivedAndReported) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    auto journal = bed.journal();
    // The candidate is removed so the bundles match a rollback that finished before its journal
    // was archived.
    fs::remove_all(journal.candidatePath);
    journal.phase = Phase::rolledBack;
    journal.write(bed.journalURL());
    // The rollback is archived and then reported as an error, so a caller cannot mistake it for an
    // installation.
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::transactionAlreadyRolledBack);
    EXPECT_FALSE(present(bed.journalURL()));
    EXPECT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
}

TEST(NativeUpdateInstallerTest, TheApplicationRollsBackOnlyWhenTheLedgerTrulyLacksTheTransition) {
    // Journal at ledgerCommitted, ledger without the transition: the new bundle goes.
    {
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        // advanceTo writes ledgerCommitted without recording anything, so the ledger truly lacks
        // this transition and the application undoes the swap.
        advanceTo(bed, Phase::ledgerCommitted);
        EXPECT_EQ(
            installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
            InstallerCode::versionFloorCommitMissing);
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
    }
    // The same journal with a ledger that cannot be read: nothing is undone, the transaction waits.
    {
        NativeUpdateInstallerTestBed bed;
        stageUpdate(bed);
        advanceTo(bed, Phase::healthCheckPassed);
        // Here the ledger does hold the transition. The anchor store then fails, making the ledger
        // unreadable, and an unreadable ledger is not taken as one that lacks the transition.
        bed.installer(Role::application)
            .commitVersionFloorFromInstalledApplication(bed.destination(), bed.stateDirectory());
        bed.anchorStore->failWith(-99103);
        EXPECT_EQ(
            installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
            InstallerCode::versionFloorCommitDeferred);
        EXPECT_EQ(bed.installedVersion(), "1.1.0");
        EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);
        // Once the store works again, the same journal completes.
        bed.anchorStore->succeed();
        EXPECT_EQ(bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()).version, "1.1.0");
    }
    // A keyring failure while recording leaves the transaction pending at healthCheckPassed.
    {
        NativeUpdateInstallerTestBed bed;
        stageUpdate(bed);
        advanceTo(bed, Phase::healthCheckPassed);
        // The store fails before the record is written, so perform defers and the journal keeps
        // healthCheckPassed.
        bed.anchorStore->failWith(-99103);
        EXPECT_EQ(
            installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
            InstallerCode::versionFloorCommitDeferred);
        EXPECT_EQ(bed.journal().phase, Phase::healthCheckPassed);
        EXPECT_EQ(bed.installedVersion(), "1.1.0");
    }
}

TEST(NativeUpdateInstallerTest, AFailureAfterTheLedgerCommitEndsAsPostCommitCleanup) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    // Archiving fails: the history folder's name is taken by a file.
    fs::create_directories(bed.stateDirectory());
    // A regular file where the history folder belongs makes archiving fail after the ledger
    // commit.
    std::ofstream(Names::historyDirectory(bed.stateDirectory())).put('x');
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::postCommitCleanupFailed);
    const auto journal = bed.journal();
    // The journal stays at committed, with the archive failure's description behind a post-commit
    // prefix. Nothing is undone, because the ledger already holds the transition.
    EXPECT_EQ(journal.phase, Phase::committed);
    EXPECT_EQ(journal.lastError,
              "Post-commit cleanup: The native update state directory is invalid or not private.");
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    EXPECT_TRUE(bed.leftovers().empty());

    // Once archiving works again, either role finishes the committed transaction.
    fs::remove(Names::historyDirectory(bed.stateDirectory()));
    const auto result = bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory());
    EXPECT_EQ(result, (NativeUpdateInstallationResult{prepared.transactionID, "1.1.0", true}));
    expectCommitted(bed, prepared.transactionID);
}

TEST(NativeUpdateInstallerTest, TheHelperReportsAFailedArchiveOfACommittedJournalAsCleanup) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    fs::create_directories(bed.stateDirectory());
    std::ofstream(Names::historyDirectory(bed.stateDirectory())).put('x');
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::postCommitCleanupFailed);
    // The helper fails the same way, and the journal stays committed with the new release
    // installed.
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::postCommitCleanupFailed);
    EXPECT_EQ(bed.journal().phase, Phase::committed);
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
}

TEST(NativeUpdateInstallerTest, JournalsThatBreakTheRulesAreRefused) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    // Each case edits a copy of this staged journal and writes it over the pending one, so the
    // cases do not build on each other.
    const auto original = bed.journal();
    // Each case breaks one rule of a staged journal: the schema version, a lowercase digest, a
    // creation time and ledger sequence of 0, the version and identifier forms, bundle paths named
    // for this transaction, a nonce only on an emergency rollback (which also needs an
    // authorization), and the destination's name. Only the last case reports invalidDestination.
    const std::vector<std::tuple<const char*, std::function<void(NativeUpdateInstallJournal&)>, InstallerCode>> cases =
        {
            {"schema 2", [](auto& j) { j.schemaVersion = 2; }, InstallerCode::invalidJournal},
            {"upper-case digest", [](auto& j) { j.artifactSHA256[0] = 'A'; }, InstallerCode::invalidJournal},
            {"created at 0", [](auto& j) { j.createdAtUnixSeconds = 0; }, InstallerCode::invalidJournal},
            {"sequence 0", [](auto& j) { j.observedLedgerSequence = 0; }, InstallerCode::invalidJournal},
            {"target not a version", [](auto& j) { j.targetVersion = "1.1"; }, InstallerCode::invalidJournal},
            {"identifier not a UUID", [](auto& j) { j.transactionID = "not-a-uuid"; }, InstallerCode::invalidJournal},
            {"candidate of another transaction",
             [](auto& j) {
                 j.candidatePath =
                     Names::transactionBundleURL(fs::path(j.candidatePath).parent_path(),
                                                 "00000000-0000-4000-8000-000000000000", BundleRole::candidate);
             },
             InstallerCode::invalidJournal},
            {"backup elsewhere", [](auto& j) { j.backupPath = "/tmp/x.backup.app"; }, InstallerCode::invalidJournal},
            {"ordinary upgrade with a nonce", [](auto& j) { j.rollbackNonce = "nonce"; },
             InstallerCode::invalidJournal},
            {"emergency rollback without authorization",
             [](auto& j) {
                 j.transitionKind = AuthorizedNativeUpdateTransition::Kind::emergencyRollback;
                 j.rollbackNonce = "nonce";
             },
             InstallerCode::invalidJournal},
            {"destination of another name",
             [](auto& j) { j.destinationPath = fs::path(j.destinationPath).parent_path() / "Other.app"; },
             InstallerCode::invalidDestination},
        };
    for (const auto& [name, change, expected] : cases) {
        SCOPED_TRACE(name);
        auto journal = original;
        change(journal);
        journal.write(bed.journalURL());
        for (const auto role : {Role::application, Role::embeddedHelper}) {
            SCOPED_TRACE(role == Role::application ? "application" : "embedded helper");
            // Both roles must refuse the same way, and neither may start a health check or change
            // the installed bundle.
            EXPECT_EQ(installerErrorOf([&] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                      expected);
        }
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_EQ(bed.launchModes->healthChecks(), 0);
    }
    // The valid journal goes back to its proper place and is also written under the test root.
    // Read from anywhere but the state directory's journal path it is refused, and that refusal
    // leaves the real one unchanged.
    original.write(bed.journalURL());
    const auto elsewhere = Names::journalURL(bed.root());
    original.write(elsewhere);
    EXPECT_EQ(installerErrorOf([&] { bed.installer(Role::embeddedHelper).perform(elsewhere, bed.stateDirectory()); }),
              InstallerCode::invalidJournal);
    EXPECT_EQ(bed.journal(), original);
}

// ---- The version-floor commit and its launch mode ----

TEST(NativeUpdateInstallerTest, TheVersionFloorCommitChecksRolePhaseAndLedger) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);

    // The helper role may not commit, and does not even take the lock.
    const auto otherState = bed.root() / "other-state";
    // The role check comes first: a refused helper does not even create the state directory it was
    // given.
    EXPECT_EQ(installerErrorOf([&] {
                  bed.installer(Role::embeddedHelper).commitVersionFloorFromInstalledApplication(bed.destination(),
                                                                                                 otherState);
              }),
              InstallerCode::invalidExecutionRole);
    EXPECT_FALSE(present(otherState));

    auto application = bed.installer(Role::application);
    const auto commit = [&] { application.commitVersionFloorFromInstalledApplication(bed.destination(), bed.stateDirectory()); };
    // At candidateInstalled the health check has not passed, so a commit is refused as the wrong
    // shape.
    advanceTo(bed, Phase::candidateInstalled);
    EXPECT_EQ(installerErrorOf(commit), InstallerCode::invalidTransactionShape);

    auto journal = bed.journal();
    // A journal claiming ledgerCommitted with no ledger entry behind it is refused as a missing
    // commit rather than taken as done.
    journal.phase = Phase::ledgerCommitted;
    journal.write(bed.journalURL());
    EXPECT_EQ(installerErrorOf(commit), InstallerCode::versionFloorCommitMissing);

    journal.phase = Phase::healthCheckPassed;
    journal.write(bed.journalURL());
    // The legacy name is not the journal's destination, so committing for it is refused.
    EXPECT_EQ(installerErrorOf([&] {
                  application.commitVersionFloorFromInstalledApplication(bed.applications() / "Vintrel Host.app",
                                                                         bed.stateDirectory());
              }),
              InstallerCode::invalidDestination);
    commit();
    EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);
    EXPECT_EQ(bed.ledger().status().currentVersion, "1.1.0");
    // Committing again changes nothing.
    const auto bytes = bed.journal();
    const auto status = bed.ledger().status();
    commit();
    EXPECT_EQ(bed.journal(), bytes);
    EXPECT_EQ(bed.ledger().status(), status);
}

TEST(NativeUpdateInstallerTest, TheResponderAnswersOnlyItsOwnInvocation) {
    NativeUpdateInstallerTestBed bed;
    auto installer = bed.installer(Role::application);
    // The call belongs to the responder only when the flag is the first argument after the
    // program. A malformed call then answers 64, and a well-formed one with no journal to commit
    // answers 70.
    const std::string flag = NativeUpdateVersionFloorCommitResponder::kFlag;
    const std::string token = "0F0C2B1E-8A4D-4C3B-9E2F-1A2B3C4D5E6F";
    const std::vector<std::pair<std::vector<std::string>, std::optional<int>>> cases = {
        {{"app"}, std::nullopt},
        {{"app", "--vintrel-update-health-check", token}, std::nullopt},
        {{"app", token, flag}, std::nullopt},
        {{"app", flag}, 64},
        {{"app", flag, token, token}, 64},
        {{"app", flag, "not-a-token"}, 64},
        {{"app", flag, token}, 70},  // no journal to commit
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(NativeUpdateVersionFloorCommitResponder::respondIfRequested(arguments, bed.destination(),
                                                                            bed.stateDirectory(), installer),
                  expected);
    }
    // No case wrote a marker. The marker's name carries the token in lower case.
    EXPECT_FALSE(present(Names::healthDirectory(bed.stateDirectory()) /
                         "version-floor-0f0c2b1e-8a4d-4c3b-9e2f-1a2b3c4d5e6f.json"));

    stageUpdate(bed);
    advanceTo(bed, Phase::healthCheckPassed);
    // With a journal at healthCheckPassed, the responder commits, writes a marker holding the
    // committed version, and answers 0.
    EXPECT_EQ(NativeUpdateVersionFloorCommitResponder::respondIfRequested({"app", flag, token}, bed.destination(),
                                                                        bed.stateDirectory(), installer),
              0);
    const auto marker = readResponse(Names::healthDirectory(bed.stateDirectory()) /
                                     "version-floor-0f0c2b1e-8a4d-4c3b-9e2f-1a2b3c4d5e6f.json");
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->version, "1.1.0");
    EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);

    // Its marker already exists: the commit (a no-op now) succeeds, yet the answer is 70.
    EXPECT_EQ(NativeUpdateVersionFloorCommitResponder::respondIfRequested({"app", flag, token}, bed.destination(),
                                                                        bed.stateDirectory(), installer),
              70);
    EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);
}


// ---- Faults a run must survive, and what stopped runs leave ----

namespace faults {

// Writes a file into bundle, so that its seal no longer verifies.
void tamperWith(const fs::path& bundle) { std::ofstream(bundle / "Contents" / "intruder.txt") << "changed"; }

// Reads a journal from the history folder by its archived name.
NativeUpdateInstallJournal archived(const NativeUpdateInstallerTestBed& bed, const std::string& name) {
    return NativeUpdateInstallJournal::read(bed.stateDirectory() / "history" / name);
}

// Runs action and returns its failure's description, so a test can compare what a run reported
// with the cause it expects. A run that throws nothing yields no failure.
std::string descriptionOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return describeFailure(std::current_exception(), "unknown");
    }
    return "no failure";
}

bool verifiedAt(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(NativeUpdateInstallerFaults, AFailedPreSwapCheckMovesNothingAndEndsTheTransactionWithItsCause) {
    struct Case {
        const char* name;
        bool installedChanged;  // else the candidate changed
        Role role;
    };
    for (const auto& [name, installedChanged, role] : {Case{"installed changed, application", true, Role::application},
                                                        Case{"installed changed, helper", true, Role::embeddedHelper},
                                                        Case{"candidate changed, application", false, Role::application},
                                                        Case{"candidate changed, helper", false, Role::embeddedHelper}}) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        const auto candidate = fs::path(bed.journal().candidatePath);
        // Either the installed baseline or the staged candidate gets an extra file.
        tamperWith(installedChanged ? bed.destination() : candidate);
        std::string expectedCause;
        // The verifier is asked directly so the test knows the exact description the installer
        // must pass on as its failure.
        try {
            bed.verifier->verify(installedChanged ? bed.destination() : candidate,
                                 installedChanged ? "1.0.0" : "1.1.0", bed.identity());
        } catch (const Error& error) {
            expectedCause = error.localizedDescription();
        }
        ASSERT_FALSE(expectedCause.empty()) << "the change did not break the seal";

        // Only the calls made by the perform below are searched, counted from the length before
        // it.
        const auto before = bed.verifier->calls().size();
        EXPECT_EQ(descriptionOf([&, role = role] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                  expectedCause);
        // Nothing moved: the installed bundle (changed or not) stays where and as it was, and the
        // new version was never checked at the installed path.
        const auto calls = bed.verifier->calls();
        // The release never being verified at the installed name shows the swap was never made.
        EXPECT_FALSE(verifiedAt({calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()},
                                "VintrelHost.app@1.1.0"));
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_EQ(present(bed.destination() / "Contents" / "intruder.txt"), installedChanged);
        EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
        // The transaction is over, with the real cause, and no longer blocks a stage.
        EXPECT_FALSE(present(bed.journalURL()));
        ASSERT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
        EXPECT_EQ(archived(bed, bed.history().front()).lastError, expectedCause);
        // With only the candidate changed, the installation is untouched, and a new stage succeeds
        // because the archived transaction no longer blocks it.
        if (!installedChanged) {
            EXPECT_EQ(stageUpdate(bed).version, "1.1.0");
        }
    }
}

// A resumed run trusts nothing the journal says was checked by the run before it: a new bundle
// changed after it was moved into place is refused before it is ever started, and the previous
// one comes back with the refusal as the transaction's cause.
TEST(NativeUpdateInstallerFaults, AResumedRunChecksTheInstalledCandidateBeforeTheHealthCheck) {
    struct Case {
        const char* name;
        Phase phase;
        Role role;
    };
    const std::vector<Case> cases = {
        {"candidate installed, application", Phase::candidateInstalled, Role::application},
        {"candidate installed, helper", Phase::candidateInstalled, Role::embeddedHelper},
        {"backup created, application", Phase::backupCreated, Role::application},
        {"backup created, helper", Phase::backupCreated, Role::embeddedHelper},
    };
    for (const auto& [name, phase, role] : cases) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        advanceTo(bed, phase);
        // At candidateInstalled the new release sits at the destination; at backupCreated it is
        // still at the candidate path.
        const fs::path newBundle = phase == Phase::candidateInstalled ? bed.destination() : fs::path(bed.journal().candidatePath);
        tamperWith(newBundle);
        std::string expectedCause;
        try {
            bed.verifier->verify(newBundle, "1.1.0", bed.identity());
        } catch (const Error& error) {
            expectedCause = error.localizedDescription();
        }
        ASSERT_FALSE(expectedCause.empty()) << "the change did not break the seal";

        EXPECT_EQ(descriptionOf([&, role = role] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                  expectedCause);
        // No launch of either kind took place, so the changed bundle never ran; the baseline came
        // back and the ledger is unchanged.
        EXPECT_EQ(bed.launchModes->healthChecks(), 0) << "the changed bundle was started";
        EXPECT_EQ(bed.launchModes->versionFloorCommits(), 0);
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_EQ(bed.ledger().status().currentVersion, "1.0.0");
        EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
        EXPECT_FALSE(present(bed.journalURL()));
        ASSERT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
        EXPECT_EQ(archived(bed, bed.history().front()).lastError, expectedCause);
    }
}

TEST(NativeUpdateInstallerFaults, ARollbackTrustsNoBundleItHasNotVerifiedAtTheBaseline) {
    // The moved-aside previous bundle changed: the new bundle, which works, stays installed and the
    // transaction stays pending rather than trading it for one that fails its seal.
    {
        NativeUpdateInstallerTestBed bed;
        stageUpdate(bed);
        advanceTo(bed, Phase::candidateInstalled);
        // The backup is changed while the new release is installed, and the health check then
        // fails. A rollback is needed, but it would restore a bundle that no longer verifies.
        tamperWith(bed.journal().backupPath);
        bed.launchModes->setHealthCheck([](const auto&, const auto&, const auto&) {
            throw NativeUpdateInstallerError(InstallerCode::postInstallHealthCheckFailed);
        });
        // Both roles run in turn against the same journal. Each refuses, leaving the backup and
        // the phase for a later run.
        for (const auto role : {Role::application, Role::embeddedHelper}) {
            SCOPED_TRACE(static_cast<int>(role));
            EXPECT_EQ(installerErrorOf([&] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                      InstallerCode::rollbackFailed);
            EXPECT_EQ(bed.installedVersion(), "1.1.0");
            EXPECT_TRUE(present(bed.journal().backupPath));
            EXPECT_EQ(bed.journal().phase, Phase::candidateInstalled);
        }
    }
    // A journal found rolled back re-verifies what is installed before it reports the rollback.
    {
        NativeUpdateInstallerTestBed bed;
        stageUpdate(bed);
        auto journal = bed.journal();
        fs::remove_all(journal.candidatePath);
        journal.phase = Phase::rolledBack;
        journal.write(bed.journalURL());
        // The baseline at the destination is changed after the rollback, so the check of what is
        // installed fails.
        tamperWith(bed.destination());
        EXPECT_EQ(installerErrorOf(
                      [&] { bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory()); }),
                  InstallerCode::rollbackFailed);
    }
}

TEST(NativeUpdateInstallerFaults, FromAPassedHealthCheckTheHelperDefersAndNeverRollsBack) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    // The health check passes, then writing its phase fails: a folder stands where the journal goes.
    bed.launchModes->setHealthCheck([&](const auto&, const auto&, const auto&) {
        fs::remove(bed.journalURL());
        fs::create_directories(bed.journalURL() / "blocker");
    });
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::embeddedHelper).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::versionFloorCommitDeferred);
    EXPECT_EQ(bed.installedVersion(), "1.1.0");
    // The single leftover is the backup, kept because the new release already passed its check.
    EXPECT_EQ(bed.leftovers().size(), 1u) << "the backup stays for a later run";
}

// The transition the pending journal authorizes, as the ledger records it.
AuthorizedNativeUpdateTransition transitionOf(const NativeUpdateInstallJournal& journal) {
    // The fields go in the order the ledger's transition type takes them: version, digest, kind,
    // nonce and observed sequence.
    return {journal.targetVersion, journal.artifactSHA256, journal.transitionKind, journal.rollbackNonce,
            journal.observedLedgerSequence};
}

TEST(NativeUpdateInstallerFaults, ATransitionAlreadyInTheLedgerIsNotRecordedTwice) {
    const std::vector<std::pair<const char*, std::function<void(NativeUpdateInstallerTestBed&)>>> commits = {
        {"version-floor commit",
         [](NativeUpdateInstallerTestBed& bed) {
             bed.installer(Role::application)
                 .commitVersionFloorFromInstalledApplication(bed.destination(), bed.stateDirectory());
             EXPECT_EQ(bed.journal().phase, Phase::ledgerCommitted);
         }},
        {"application perform",
         [](NativeUpdateInstallerTestBed& bed) {
             bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory());
             EXPECT_EQ(bed.history().size(), 1u);
             EXPECT_FALSE(present(bed.journalURL()));
         }},
    };
    for (const auto& [name, commit] : commits) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        stageUpdate(bed);
        advanceTo(bed, Phase::healthCheckPassed);
        // The transition is recorded by hand first, as if a run had recorded it and stopped before
        // writing the next phase.
        bed.ledger().recordInstalled(transitionOf(bed.journal()));
        const auto recorded = bed.ledger().status();
        ASSERT_NO_THROW(commit(bed));
        // The ledger status, sequence included, is unchanged after either commit path.
        EXPECT_EQ(bed.ledger().status(), recorded);
        EXPECT_EQ(bed.installedVersion(), "1.1.0");
    }
}

TEST(NativeUpdateInstallerFaults, TheVersionFloorCommitVerifiesTheInstalledCandidate) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    advanceTo(bed, Phase::healthCheckPassed);
    tamperWith(bed.destination());
    // The commit verifies the bundle at the destination again and refuses before touching the
    // journal or the ledger.
    EXPECT_THROW(bed.installer(Role::application)
                     .commitVersionFloorFromInstalledApplication(bed.destination(), bed.stateDirectory()),
                 NativeUpdateSecurityError);
    EXPECT_EQ(bed.journal().phase, Phase::healthCheckPassed);
    EXPECT_EQ(bed.ledger().status().currentVersion, "1.0.0");
}

TEST(NativeUpdateInstallerFaults, ALedgerEntryAtAnotherSequenceIsNotTheTransition) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    advanceTo(bed, Phase::ledgerCommitted);
    bed.ledger().recordInstalled(transitionOf(bed.journal()));
    // The ledger holds version and digest, but one entry later than this journal observed it.
    auto journal = bed.journal();
    // Raising the observed sequence by one means the recorded entry is no longer the one this
    // journal authorized. The application therefore finds the transition missing and rolls back.
    journal.observedLedgerSequence += 1;
    journal.write(bed.journalURL());
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::versionFloorCommitMissing);
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
}

TEST(NativeUpdateInstallerFaults, AStageWritesOnlyAJournalItsPerformAccepts) {
    NativeUpdateInstallerTestBed bed;
    // The ledger already holds its baseline (staging then appends nothing with the clock).
    bed.ledger().initializeBaselineIfNeeded("1.0.0");
    for (const std::int64_t now : {std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE(now);
        // A clock reading of 0 or -1 gives the journal a creation time that perform would refuse.
        // The stage refuses before writing it and removes everything it made.
        bed.clock = [now] { return now; };
        EXPECT_EQ(installerErrorOf([&] { stageUpdate(bed); }), InstallerCode::invalidJournal);
        EXPECT_FALSE(present(bed.journalURL()));
        EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
        EXPECT_TRUE(bed.extractionFolders().empty());
    }
    // The system clock restores a valid creation time, and the transaction then completes.
    bed.clock = &NativeUpdateInstaller::systemClock;
    const auto prepared = stageUpdate(bed);
    bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory());
    expectCommitted(bed, prepared.transactionID);
}

TEST(NativeUpdateInstallerFaults, TheLockAndTheStateDirectoryRefuseBeforeAnythingIsRead) {
    const std::vector<std::tuple<const char*, std::function<fs::path(NativeUpdateInstallerTestBed&)>, InstallerCode>>
        cases = {
            {"lock file is a folder",
             [](NativeUpdateInstallerTestBed& bed) {
                 // The lock's name is taken by a folder, so the lock file cannot be opened as a
                 // file.
                 fs::create_directories(bed.stateDirectory() / ".install.lock");
                 return bed.stateDirectory();
             },
             InstallerCode::transactionLockFailed},
            {"relative state directory", [](NativeUpdateInstallerTestBed&) { return fs::path("relative/state"); },
             InstallerCode::invalidStateDirectory},
            {"state directory is a link",
             [](NativeUpdateInstallerTestBed& bed) {
                 fs::create_directories(bed.root() / "elsewhere");
                 fs::create_directory_symlink(bed.root() / "elsewhere", bed.root() / "linked-state");
                 return bed.root() / "linked-state";
             },
             InstallerCode::invalidStateDirectory},
        };
    for (const auto& [name, stateDirectory, expected] : cases) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        const auto state = stateDirectory(bed);
        EXPECT_EQ(installerErrorOf([&] {
                      bed.installer(Role::application).stage(bed.artifact("1.1.0"), bed.destination(), state,
                                                             std::nullopt);
                  }),
                  expected);
        // Perform with the same state directory fails with the same code before any journal is
        // read.
        EXPECT_EQ(installerErrorOf([&] {
                      bed.installer(Role::embeddedHelper).perform(state / "install-journal.json", state);
                  }),
                  expected);
        EXPECT_TRUE(bed.leftovers().empty());
    }
}

// Kills and reaps a forked child however the test ends.
class ChildGuard {
public:
    explicit ChildGuard(pid_t child) : child_(child) {}
    // Non-positive ids are skipped, because a failed fork returns -1 and kill with -1 would signal
    // every process the caller may signal. Killing a child that already ended but is not yet
    // reaped does nothing to it, and waitpid then reaps it.
    ~ChildGuard() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

private:
    pid_t child_;
};

// Runs action in a forked child with a mount namespace of its own (whatever it mounts goes with
// it; its file changes stay) and returns the text the action returned, or its failure's text.
std::string inPrivateMounts(const std::function<std::string()>& action) {
    int channel[2];
    // Both ends close on exec; the pipe carries the child's text back.
    if (::pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string outcome;
        try {
            // A new mount namespace may still receive and pass on mount events. Marking the root
            // recursively private keeps the child's mounts from reaching the test process.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                outcome = "no mount namespace";
            } else {
                // The action runs in the child, so changes it makes to the test bed's objects,
                // such as a verifier hook, end with the child. Only file changes and the returned
                // text come back.
                outcome = action();
            }
        } catch (...) {
            outcome = describeFailure(std::current_exception(), "unknown");
        }
        const char* bytes = outcome.data();
        std::size_t left = outcome.size();
        // Writes may be partial, so the loop keeps writing until every byte is out or the pipe
        // refuses.
        while (left > 0) {
            const auto written = ::write(channel[1], bytes, left);
            if (written <= 0) break;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    // The write end was closed just above, so read reports end of file once the exiting child
    // closes its copy. The guard reaps the child on every path out of this function.
    const ChildGuard guard(child);
    std::string outcome;
    char buffer[4096];
    // Reads until end of file or an error, appending at most 4096 bytes each time.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, buffer + got);
    ::close(channel[0]);
    return outcome;
}

// The bytes the bundle's files take, at least one page each.
std::uintmax_t footprintOf(const fs::path& bundle) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        // Each regular file counts as whole 4096-byte pages, at least one: 0 or 1 byte counts as
        // 4096, and 4097 bytes as 8192. Folders and links add nothing.
        if (entry.is_regular_file()) bytes += std::max<std::uintmax_t>(4096, (entry.file_size() + 4095) / 4096 * 4096);
    }
    return bytes;
}

// Puts the applications folder on a tmpfs of its own (in the child's namespace) holding the
// installed bundle, with extra bytes of room.
void moveApplicationsToTmpfs(const NativeUpdateInstallerTestBed& bed, std::uintmax_t extra) {
    const auto kept = bed.root() / "kept.app";
    // The bundle is moved out first, because a tmpfs mounted on the applications folder hides
    // whatever lay beneath it.
    fs::rename(bed.destination(), kept);
    // The size option is in bytes: the bundle's footprint plus extra, so the copied bundle fits
    // with about extra bytes to spare.
    const auto size = "size=" + std::to_string(footprintOf(kept) + extra);
    if (::mount("tmpfs", bed.applications().c_str(), "tmpfs", 0, size.c_str()) != 0) {
        throw SystemError::fromErrno(errno, "mount");
    }
    // The bundle is copied onto the tmpfs and the original removed, leaving the destination as it
    // was but on the small disk.
    fs::copy(kept, bed.destination(), fs::copy_options::recursive);
    fs::remove_all(kept);
}

TEST(NativeUpdateInstallerFaults, AFolderThatCannotTakeTheCandidateSaysWhy) {
    // The read-only case expects the description of the error naming a privileged helper.
    const std::string readOnly =
        NativeUpdateInstallerError(InstallerCode::installationRequiresPrivilegedHelper).localizedDescription();
    // 64 KiB of room is too little for the candidate's copy. 16 MiB is ample, and the folder is
    // then remounted read-only, so space cannot be the reason.
    const std::vector<std::tuple<const char*, std::function<void(const NativeUpdateInstallerTestBed&)>, std::string>>
        cases = {
            {"disk full", [](const NativeUpdateInstallerTestBed& bed) { moveApplicationsToTmpfs(bed, 64 * 1024); },
             "Could not copy the new version: No space left on device"},
            {"read-only",
             [](const NativeUpdateInstallerTestBed& bed) {
                 moveApplicationsToTmpfs(bed, 16 * 1024 * 1024);
                 if (::mount(nullptr, bed.applications().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                     throw SystemError::fromErrno(errno, "remount");
                 }
             },
             readOnly},
        };
    for (const auto& [name, prepare, expected] : cases) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        const auto artifact = bed.artifact("1.1.0");
        const auto outcome = inPrivateMounts([&, &prepare = prepare] {
            prepare(bed);
            const auto text = descriptionOf([&] {
                bed.installer(Role::application).stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
            });
            // What the folder holds before the mount goes.
            return text + "|" + std::to_string(bed.leftovers().size());
        });
        // Whichever way the stage was refused, it left no bundle in the folder, and no journal or
        // extraction folder remains outside the child.
        EXPECT_EQ(outcome, expected + "|0");
        EXPECT_FALSE(present(bed.journalURL()));
        EXPECT_TRUE(bed.extractionFolders().empty());
    }
}

// Writes zeros into a new file at path until the disk refuses more.
void fillDiskWith(const fs::path& path) {
    // O_EXCL makes a second fill of the same path fail instead of reusing the file.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw SystemError::fromErrno(errno, "fill");
    const std::vector<char> block(64 * 1024, 0);
    // Writing stops at the first write that returns zero or fails, which on a full disk is the
    // out-of-space error.
    while (::write(descriptor, block.data(), block.size()) > 0) {
    }
    ::close(descriptor);
}

// A step of the swap that the disk refuses while the journal says prepared: the previous
// application stays or comes back, the outcome and the archived journal name the refusal, and
// nothing is left that a later run could resume into the update that was abandoned.
TEST(NativeUpdateInstallerFaults, AStepTheDiskRefusesBeforeTheSwapEndsAsARollbackWithItsCause) {
    enum class Fault { readOnlyApplications, fullStateFolderAtBackupCreated };
    struct Case {
        const char* name;
        Fault fault;
        Role role;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"read-only application folder, helper", Fault::readOnlyApplications, Role::embeddedHelper,
         "Read-only file system"},
        {"read-only application folder, application", Fault::readOnlyApplications, Role::application,
         "Read-only file system"},
        {"state folder full at backup_created, helper", Fault::fullStateFolderAtBackupCreated, Role::embeddedHelper,
         "No space left on device"},
        {"state folder full at backup_created, application", Fault::fullStateFolderAtBackupCreated,
         Role::application, "No space left on device"},
    };
    for (const auto& [name, fault, role, cause] : cases) {
        SCOPED_TRACE(name);
        NativeUpdateInstallerTestBed bed;
        const auto prepared = stageUpdate(bed);
        const fs::path candidate = bed.journal().candidatePath;
        const auto stateAfter = bed.root() / "state-after";
        const auto outcome = inPrivateMounts([&, fault = fault, role = role] {
            if (fault == Fault::readOnlyApplications) {
                const auto folder = bed.applications();
                // The folder is bind-mounted onto itself and that bind is then remounted
                // read-only; the read-only flag takes effect only on such a remount.
                if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    throw SystemError::fromErrno(errno, "read-only bind");
                }
                return descriptionOf([&] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); });
            }
            // The state folder on a small disk of its own, filled up just before the installed
            // bundle is moved aside, so that the journal's next phase finds no room.
            const auto state = bed.stateDirectory();
            // The state folder's contents are set aside, a 1 MiB tmpfs is mounted over the folder,
            // and the contents are copied back onto it.
            const auto kept = bed.root() / "state-before";
            fs::copy(state, kept, fs::copy_options::recursive);
            // mode=0700 keeps the mounted folder private, which the installer's own error text
            // names as a requirement of its state directory.
            if (::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
                throw SystemError::fromErrno(errno, "tmpfs");
            }
            fs::copy(kept, state, fs::copy_options::recursive);
            // The hook fills the disk the first time the candidate is verified in this perform.
            // That verification still passes, and the journal write that follows finds no room.
            bed.verifier->setHook([&](const fs::path& app, const std::string&) {
                if (app == candidate && !present(state / "filler")) fillDiskWith(state / "filler");
            });
            const auto text =
                descriptionOf([&] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); });
            // Room comes back; the folder as the run left it is taken out of the small disk.
            fs::remove(state / "filler");
            // The folder as the run left it is copied out of the tmpfs, which goes away with the
            // child.
            fs::copy(state, stateAfter, fs::copy_options::recursive);
            return text;
        });
        // Only the full-state case moved the state; here the state folder is replaced with the
        // copy the child left.
        if (fault == Fault::fullStateFolderAtBackupCreated) {
            ASSERT_TRUE(present(stateAfter)) << outcome;
            fs::remove_all(bed.stateDirectory());
            fs::rename(stateAfter, bed.stateDirectory());
        }
        EXPECT_NE(outcome.find(cause), std::string::npos) << outcome;
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        // The next run finishes the record if the first could not; it never installs the release.
        if (present(bed.journalURL())) {
            // A run that could not archive its rollback leaves the journal at rolledBack, and the
            // next run only archives it.
            EXPECT_EQ(bed.journal().phase, Phase::rolledBack);
            EXPECT_EQ(installerErrorOf(
                          [&, role = role] { bed.installer(role).perform(bed.journalURL(), bed.stateDirectory()); }),
                      InstallerCode::transactionAlreadyRolledBack);
        }
        EXPECT_EQ(bed.installedVersion(), "1.0.0");
        EXPECT_FALSE(present(bed.journalURL()));
        ASSERT_EQ(bed.history(), std::vector<std::string>{prepared.transactionID + "-rolled_back.json"});
        // The archived journal's lastError is the very text the refused run reported.
        EXPECT_EQ(archived(bed, bed.history().front()).lastError, outcome);
        // What the read-only folder kept is swept by the next start.
        bed.installer(Role::application)
            .sweepLeftovers(bed.stateDirectory(), bed.destination(), bed.root() / "no-downloads");
        // A sweep given a downloads folder that does not exist still removes what the read-only
        // run left in the applications folder.
        EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
    }
}

TEST(NativeUpdateInstallerFaults, ARollbackWhoseRestoreFailsPutsTheFailedBundleBack) {
    NativeUpdateInstallerTestBed bed;
    stageUpdate(bed);
    advanceTo(bed, Phase::candidateInstalled);
    // The health check fails, so a rollback is attempted.
    bed.launchModes->setHealthCheck([](const auto&, const auto&, const auto&) {
        throw NativeUpdateInstallerError(InstallerCode::postInstallHealthCheckFailed);
    });
    const auto backup = bed.journal().backupPath;
    // The backup is a mount point in the child: it cannot be renamed (EBUSY).
    const auto outcome = inPrivateMounts([&] {
        // Bind-mounting the backup onto itself makes it a mount point, inside the child only.
        if (::mount(backup.c_str(), backup.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            throw SystemError::fromErrno(errno, "bind");
        }
        // The child returns the error code as decimal text. When no installer error is thrown, the
        // fallback code is returned instead, which differs from the expected one.
        return std::to_string(
            static_cast<int>(installerErrorOf([&] {
                                 bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory());
                             }).value_or(InstallerCode::installationTrustNotConfigured)));
    });
    EXPECT_EQ(outcome, std::to_string(static_cast<int>(InstallerCode::rollbackFailed)));
    // With the restore refused, the rollback puts the new release back at the destination and
    // leaves the journal at candidateInstalled.
    EXPECT_EQ(bed.installedVersion(), "1.1.0") << "the failed bundle was not put back";
    EXPECT_TRUE(present(backup));
    EXPECT_EQ(bed.journal().phase, Phase::candidateInstalled);

    // Without the obstacle the next run finishes the rollback.
    EXPECT_EQ(
        installerErrorOf([&] { bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory()); }),
        InstallerCode::postInstallHealthCheckFailed);
    // Outside the child the backup is an ordinary folder again. The health check, still set to
    // fail, fails once more, and this time the rollback completes.
    EXPECT_EQ(bed.installedVersion(), "1.0.0");
    EXPECT_TRUE(bed.leftovers().empty()) << ::testing::PrintToString(bed.leftovers());
}

// ---- Leftovers ----

const std::string kOtherTransaction = "00000000-0000-4000-8000-0000000000aa";

fs::path downloadsOf(const NativeUpdateInstallerTestBed& bed) {
    return bed.root() / "cache" / "vintrel-host" / "tmp" / "VintrelHostUpdates";
}

// The artifact moved into a download folder of its own, as the downloader leaves it.
PreparedUpdateArtifact downloadedArtifact(const NativeUpdateInstallerTestBed& bed, const std::string& version) {
    auto artifact = bed.artifact(version);
    // This folder holds the artifact the test then installs, so neither the stage nor the sweep
    // may remove it.
    const auto folder = downloadsOf(bed) / "11111111-1111-4111-8111-111111111111";
    fs::create_directories(folder);
    fs::rename(artifact.localURL, folder / artifact.localURL.filename());
    artifact.localURL = folder / artifact.localURL.filename();
    return artifact;
}

TEST(NativeUpdateInstallerFaults, WhatStoppedRunsLeftIsSweptByTheNextStageOrStart) {
    struct Leftover {
        const char* name;
        std::function<fs::path(const NativeUpdateInstallerTestBed&)> make;
    };
    const std::vector<Leftover> leftovers = {
        {"extraction folder with a folder of mode 0000",
         [](const NativeUpdateInstallerTestBed& bed) {
             const auto folder = bed.stateDirectory() / ("extract-" + kOtherTransaction);
             fs::create_directories(folder / "VintrelHost.app" / "locked");
             std::ofstream(folder / "VintrelHost.app" / "locked" / "file") << "x";
             // With no permissions on the inner folder, the sweep must still empty and remove it.
             fs::permissions(folder / "VintrelHost.app" / "locked", fs::perms::none);
             return folder;
         }},
        {"journal temporary",
         [](const NativeUpdateInstallerTestBed& bed) {
             // A half-written journal temporary named for another transaction.
             const auto file = bed.stateDirectory() / (".install-journal.tmp-" + kOtherTransaction);
             std::ofstream(file) << "{";
             return file;
         }},
        {"candidate of another transaction",
         [](const NativeUpdateInstallerTestBed& bed) {
             // The bundles in the applications folder are named for another transaction in each
             // role, and no pending journal names them.
             const auto bundle = bed.applications() / (".vintrel-update-" + kOtherTransaction + ".candidate.app");
             fs::create_directories(bundle / "Contents");
             return bundle;
         }},
        {"backup of another transaction",
         [](const NativeUpdateInstallerTestBed& bed) {
             const auto bundle = bed.applications() / (".vintrel-update-" + kOtherTransaction + ".backup.app");
             fs::create_directories(bundle / "Contents");
             return bundle;
         }},
        {"failed bundle of another transaction",
         [](const NativeUpdateInstallerTestBed& bed) {
             const auto bundle = bed.applications() / (".vintrel-update-" + kOtherTransaction + ".failed.app");
             fs::create_directories(bundle);
             return bundle;
         }},
        {"earlier download",
         [](const NativeUpdateInstallerTestBed& bed) {
             // An earlier download folder under the downloads path, holding an older archive.
             const auto folder = downloadsOf(bed) / kOtherTransaction;
             fs::create_directories(folder);
             std::ofstream(folder / "VintrelHost-1.0.9.zip") << "zip";
             return folder;
         }},
    };
    // Kept: what is not the installer's, and the download being installed.
    const auto keptNames = [](const NativeUpdateInstallerTestBed& bed) {
        return std::vector<fs::path>{bed.applications() / "Notes.app", bed.stateDirectory() / "extract-notes",
                                     downloadsOf(bed) / "readme"};
    };
    // Every leftover is tried twice, once against a stage and once against a sweep at start, each
    // in a fresh test bed.
    for (const bool byStage : {true, false}) {
        for (const auto& [name, make] : leftovers) {
            SCOPED_TRACE(::testing::Message() << name << (byStage ? ", next stage" : ", next start"));
            NativeUpdateInstallerTestBed bed;
            fs::create_directories(bed.stateDirectory());
            const auto leftover = make(bed);
            for (const auto& path : keptNames(bed)) fs::create_directories(path);
            const auto artifact = downloadedArtifact(bed, "1.1.0");
            if (byStage) {
                bed.installer(Role::application).stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
                // The stage leaves the download it installed from in place.
                EXPECT_TRUE(present(artifact.localURL));
            } else {
                bed.installer(Role::application).sweepLeftovers(bed.stateDirectory(), bed.destination(), downloadsOf(bed));
            }
            EXPECT_FALSE(present(leftover));
            for (const auto& path : keptNames(bed)) EXPECT_TRUE(present(path)) << path;
            EXPECT_TRUE(present(bed.destination()));
        }
    }
}

TEST(NativeUpdateInstallerFaults, TheSweepNeverTouchesWhatAPendingJournalNames) {
    NativeUpdateInstallerTestBed bed;
    const auto prepared = stageUpdate(bed);
    advanceTo(bed, Phase::candidateInstalled);
    // The stale backup is named for another transaction, while the journal's own backup sits
    // beside it.
    const auto stale = bed.applications() / (".vintrel-update-" + kOtherTransaction + ".backup.app");
    fs::create_directories(stale);
    bed.installer(Role::application).sweepLeftovers(bed.stateDirectory(), bed.destination(), downloadsOf(bed));
    EXPECT_FALSE(present(stale));
    EXPECT_TRUE(present(bed.journal().backupPath));
    // The pending transaction still finishes from what was kept.
    bed.installer(Role::application).perform(bed.journalURL(), bed.stateDirectory());
    expectCommitted(bed, prepared.transactionID);

    // A journal that cannot be read names nothing that can be told apart: no bundle goes.
    NativeUpdateInstallerTestBed unreadable;
    fs::create_directories(unreadable.stateDirectory());
    // The journal holds only an opening brace and cannot be parsed. Unable to tell which bundles
    // it names, the sweep removes none.
    std::ofstream(unreadable.journalURL()) << "{";
    fs::permissions(unreadable.journalURL(), fs::perms::owner_read | fs::perms::owner_write);
    const auto kept = unreadable.applications() / (".vintrel-update-" + kOtherTransaction + ".backup.app");
    fs::create_directories(kept);
    unreadable.installer(Role::application)
        .sweepLeftovers(unreadable.stateDirectory(), unreadable.destination(), downloadsOf(unreadable));
    EXPECT_TRUE(present(kept));
}

TEST(NativeUpdateInstallerFaults, AFolderItsOwnerMayNotEnterIsStillRemoved) {
    // Root may enter any folder; the owner of a mode-0000 folder may not.
    const test::TemporaryDirectory folder;
    // Others may pass through the temporary folder, so the unprivileged child can reach the tree
    // inside it.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto tree = folder.path() / "owned-by-nobody";
    fs::create_directories(tree);
    // The tree is given to the same user and group the child switches to, so the child owns every
    // folder it creates there.
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    const auto outcome = inPrivateMounts([&] {
        // The group is dropped before the user, because after setuid the process could no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("could not drop privileges");
        fs::create_directories(tree / "extract" / "locked" / "deeper");
        std::ofstream(tree / "extract" / "locked" / "deeper" / "file") << "x";
        // Mode none on the inner folder denies even its owner entry, yet removeTree must still
        // remove the whole extract tree.
        fs::permissions(tree / "extract" / "locked", fs::perms::none);
        return descriptionOf([&] { removeTree(tree / "extract"); });
    });
    // No failure means removeTree threw nothing while running with the dropped privileges.
    EXPECT_EQ(outcome, "no failure");
    EXPECT_FALSE(present(tree / "extract"));
}

}  // namespace faults

}  // namespace
}  // namespace vintrel
