#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstaller.h"
#include "support/CrashInjection.h"
#include "support/NativeUpdateInstallerTestBed.h"
#include "support/SealedBundleFixture.h"
#include "support/UpdateBundleFixture.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using Role = NativeUpdateInstallerExecutionRole;
using test::NativeUpdateInstallerTestBed;

const fs::path kRunner = test::fixtureProgram("update_installer_run");

// Puts the bed back to 1.0.0 installed, no state, no anchor, from pristine copies.
void reset(const NativeUpdateInstallerTestBed& bed, const fs::path& pristine) {
    fs::remove_all(bed.stateDirectory());
    fs::remove_all(bed.applications());
    fs::remove(bed.root() / "anchor.json");
    fs::create_directories(bed.applications());
    fs::copy(pristine, bed.destination(), fs::copy_options::recursive);
}

// After any stop and one more perform: one complete bundle at the destination that passes the
// verifier at the old or the new version, a ledger that loads against its anchor, and the journal
// archived or validly pending.
void expectRecoverable(NativeUpdateInstallerTestBed& bed, Role role, const std::string& point) {
    SCOPED_TRACE(point);
    if (fs::exists(bed.journalURL())) {
        try {
            bed.installer(role).perform(bed.journalURL(), bed.stateDirectory());
        } catch (const NativeUpdateInstallerError& error) {
            // Pending outcomes are allowed; a missing destination is not (checked below).
            EXPECT_NE(error.code(), NativeUpdateInstallerError::Code::rollbackFailed) << error.localizedDescription();
        } catch (const std::exception& error) {
            // A rollback passes the first failure on; the state checks below decide.
            (void)error;
        }
    }
    ASSERT_TRUE(fs::is_directory(bed.destination())) << "the destination is missing";
    const auto version = bed.installedVersion();
    EXPECT_TRUE(version == "1.0.0" || version == "1.1.0") << version;
    EXPECT_NO_THROW(bed.verifier->verify(bed.destination(), version, bed.identity()));
    NativeUpdateVersionFloorStatus status;
    ASSERT_NO_THROW(status = bed.ledger().status()) << "the ledger and its anchor disagree";
    if (fs::exists(bed.journalURL())) {
        const auto journal = NativeUpdateInstallJournal::read(bed.journalURL());
        EXPECT_EQ(journal.destinationPath, bed.destination().string());
    } else if (status.currentVersion) {
        EXPECT_EQ(*status.currentVersion, version) << "the ledger and the installed bundle disagree";
    }

    // The next start sweeps: nothing is left but what a still pending journal names.
    ASSERT_NO_THROW(bed.installer(Role::application)
                        .sweepLeftovers(bed.stateDirectory(), bed.destination(), bed.root() / "no-downloads"));
    std::set<std::string> named;
    if (fs::exists(bed.journalURL())) {
        const auto journal = NativeUpdateInstallJournal::read(bed.journalURL());
        named = {fs::path(journal.candidatePath).filename().string(), fs::path(journal.backupPath).filename().string()};
    }
    for (const auto& name : bed.leftovers()) EXPECT_TRUE(named.count(name) > 0) << "left beside the bundle: " << name;
    EXPECT_TRUE(bed.extractionFolders().empty()) << ::testing::PrintToString(bed.extractionFolders());
    for (const auto& entry : fs::directory_iterator(bed.stateDirectory())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".install-journal.tmp-")) << entry.path();
    }
}

// The points of one run are shared out among a few tests, so that each stays within the suite's
// time limit and they can run side by side.
constexpr std::uint64_t kShards = 6;

// Under the sanitizers every process of a run is several times slower; there the shares take every
// fourth point of their own, while the optimised build stops the run at every point.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSampling = 4;
#else
constexpr std::uint64_t kSampling = 1;
#endif

struct Shard {
    Role role;
    std::uint64_t index;
};

// Every file the run wrote under the candidate is flushed before the journal first names the
// candidate, and before anything of the backup is removed. The shim logs the calls in order.
TEST(NativeUpdateInstallerFlushTest, EveryCandidateFileReachesTheDiskBeforeItBecomesAuthoritative) {
    for (const char* role : {"application", "helper"}) {
        SCOPED_TRACE(role);
        NativeUpdateInstallerTestBed bed;
        const auto artifact = bed.artifact("1.1.0");
        const test::ScopedEnvironment tool("VINTREL_TEST_CODESIGN_TOOL",
                                           test::SealedBundleFixture::codesignTool().string());
        const auto log = bed.root() / "flushes.log";
        test::CrashRunOptions options;
        options.onlyUnder = bed.root();
        options.environment = {"VINTREL_FLUSH_LOG=" + log.string()};
        const auto run = test::runWithCrashPoint({kRunner.string(), "stage-and-perform", role, bed.destination().string(),
                                                  artifact.localURL.string(), artifact.manifest.sha256, "1.1.0"},
                                                 0, options);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(bed.installedVersion(), "1.1.0");

        std::set<std::string> written;
        std::set<std::string> flushed;
        std::optional<std::set<std::string>> unflushedWhenNamed;
        std::optional<std::set<std::string>> unflushedWhenBackupWent;
        const auto unflushed = [&] {
            std::set<std::string> missing;
            for (const auto& path : written) {
                if (flushed.count(path) == 0) missing.insert(path);
            }
            return missing;
        };
        std::ifstream lines(log);
        for (std::string kind, first; lines >> kind >> first;) {
            std::string second;
            if (kind == "R") lines >> second;
            if (kind == "W" && first.find(".candidate.app/") != std::string::npos) written.insert(first);
            if (kind == "F") flushed.insert(first);
            if (kind == "R" && second.ends_with("/install-journal.json") && !unflushedWhenNamed) {
                unflushedWhenNamed = unflushed();
            }
            if (kind == "D" && first.find(".backup.app") != std::string::npos && !unflushedWhenBackupWent) {
                unflushedWhenBackupWent = unflushed();
            }
        }
        EXPECT_GT(written.size(), 3u) << "the log shows no copy of the candidate";
        ASSERT_TRUE(unflushedWhenNamed.has_value()) << "the journal was never written";
        EXPECT_TRUE(unflushedWhenNamed->empty()) << ::testing::PrintToString(*unflushedWhenNamed);
        ASSERT_TRUE(unflushedWhenBackupWent.has_value()) << "the backup was never removed";
        EXPECT_TRUE(unflushedWhenBackupWent->empty()) << ::testing::PrintToString(*unflushedWhenBackupWent);
    }
}

void PrintTo(const Shard& shard, std::ostream* out) {
    *out << (shard.role == Role::application ? "application" : "helper") << " share " << shard.index + 1;
}

class NativeUpdateInstallerCrashTest : public ::testing::TestWithParam<Shard> {};

TEST_P(NativeUpdateInstallerCrashTest, EveryStopIsRecoverable) {
    const auto [role, shard] = GetParam();
    const char* roleName = role == Role::application ? "application" : "helper";
    NativeUpdateInstallerTestBed bed;
    const auto artifact = bed.artifact("1.1.0");
    const auto pristine = bed.root() / "pristine.app";
    fs::copy(bed.destination(), pristine, fs::copy_options::recursive);
    const test::ScopedEnvironment tool("VINTREL_TEST_CODESIGN_TOOL", test::SealedBundleFixture::codesignTool().string());
    const std::vector<std::string> command = {kRunner.string(),          "stage-and-perform",        roleName,
                                              bed.destination().string(), artifact.localURL.string(),
                                              artifact.manifest.sha256,  "1.1.0"};

    // Only the installer's own steps count: those on the bed's files, not the tools' or the keyring's.
    test::CrashRunOptions options;
    options.onlyUnder = bed.root();
    reset(bed, pristine);
    const auto points = test::countCrashPoints(command, options);
    ASSERT_GT(points, 10u) << "the run has fewer durable steps than a stage and a perform";
    std::uint64_t covered = 0;
    for (std::uint64_t point = 1 + shard; point <= points; point += kShards * kSampling) {
        reset(bed, pristine);
        const auto run = test::runWithCrashPoint(command, point, options);
        ASSERT_TRUE(run.killedAtCrashPoint) << "the run was not stopped at step " << point << ":\n" << run.output;
        expectRecoverable(bed, role, "stopped at step " + std::to_string(point));
        if (HasFatalFailure()) return;
        ++covered;
    }
    std::printf("crash points covered (%s role, share %llu of %llu): %llu of the run's %llu\n", roleName,
                static_cast<unsigned long long>(shard + 1), static_cast<unsigned long long>(kShards),
                static_cast<unsigned long long>(covered), static_cast<unsigned long long>(points));
    EXPECT_GT(covered, 0u);
}

std::vector<Shard> allShards() {
    std::vector<Shard> shards;
    for (const auto role : {Role::application, Role::embeddedHelper}) {
        for (std::uint64_t index = 0; index < kShards; ++index) shards.push_back({role, index});
    }
    return shards;
}

INSTANTIATE_TEST_SUITE_P(Shares, NativeUpdateInstallerCrashTest, ::testing::ValuesIn(allShards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                             return std::string(info.param.role == Role::application ? "Application" : "Helper") +
                                    std::to_string(info.param.index + 1);
                         });

}  // namespace
}  // namespace vintrel
