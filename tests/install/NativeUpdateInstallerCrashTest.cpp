#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstaller.h"
#include "support/CrashInjection.h"
#include "support/FlushLog.h"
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

// Puts the bed back to 1.0.0 installed, no state, no anchor, from pristine copies. The whole data
// home holding the state folder goes, so that every run makes (and flushes) the same folders.
void reset(const NativeUpdateInstallerTestBed& bed, const fs::path& pristine) {
    fs::remove_all(bed.stateDirectory().parent_path().parent_path());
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

using test::LoggedCall;

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }
bool endsWith(const std::string& text, const std::string& end) { return text.ends_with(end); }
bool isJournal(const std::string& path) { return endsWith(path, "/install-journal.json"); }
bool inCandidate(const std::string& path) { return path.find(".candidate.app") != std::string::npos; }

// What a log shows and a run's rule demands of it: the rule's broken promises, one text each.
using FlushRule = std::function<std::vector<std::string>(const std::vector<LoggedCall>&, const fs::path& root)>;

// Files written under the candidate that are not flushed when the call at index `at` comes.
std::vector<std::string> unflushedCandidateFiles(const std::vector<LoggedCall>& calls, std::size_t at) {
    std::set<std::string> written;
    std::set<std::string> flushed;
    for (std::size_t index = 0; index < at; ++index) {
        if (calls[index].kind == 'W' && inCandidate(calls[index].path)) written.insert(calls[index].path);
        if (calls[index].kind == 'F') flushed.insert(calls[index].path);
    }
    std::vector<std::string> missing;
    for (const auto& path : written) {
        if (flushed.count(path) == 0) missing.push_back("file " + path);
    }
    return missing;
}

// The index of the first call that matches, or the log's size.
std::size_t firstIndex(const std::vector<LoggedCall>& calls, const std::function<bool(const LoggedCall&)>& match) {
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (match(calls[index])) return index;
    }
    return calls.size();
}

// The index at which the journal is first written, which names the candidate.
std::size_t journalFirstNamed(const std::vector<LoggedCall>& calls) {
    return firstIndex(calls, [](const LoggedCall& call) { return call.kind == 'R' && isJournal(call.target); });
}

const std::vector<std::pair<const char*, FlushRule>> kFlushRules = {
    {"every candidate file is flushed before the journal names the candidate",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         const auto named = journalFirstNamed(calls);
         if (named == calls.size()) return std::vector<std::string>{"the journal was never written"};
         return unflushedCandidateFiles(calls, named);
     }},
    {"every candidate file is flushed before anything of the backup goes",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         const auto removal = firstIndex(calls, [](const LoggedCall& call) {
             return call.kind == 'D' && call.path.find(".backup.app") != std::string::npos;
         });
         if (removal == calls.size()) return std::vector<std::string>{"the backup was never removed"};
         return unflushedCandidateFiles(calls, removal);
     }},
    {"every candidate folder is flushed after its last change, before the journal names it",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         // A folder changes when an entry is made, written, renamed or removed in it.
         std::map<std::string, std::size_t> lastChange;
         std::map<std::string, std::size_t> lastFlush;
         const auto named = journalFirstNamed(calls);
         for (std::size_t index = 0; index < named; ++index) {
             const auto& call = calls[index];
             if (call.kind == 'F') lastFlush[call.path] = index;
             if (call.kind == 'W' || call.kind == 'M' || call.kind == 'D') lastChange[parentOf(call.path)] = index;
             if (call.kind == 'R') lastChange[parentOf(call.path)] = lastChange[parentOf(call.target)] = index;
         }
         std::vector<std::string> broken;
         std::size_t folders = 0;
         for (const auto& [folder, changed] : lastChange) {
             if (!inCandidate(folder)) continue;
             ++folders;
             const auto flush = lastFlush.find(folder);
             if (flush == lastFlush.end() || flush->second < changed) broken.push_back("folder " + folder);
         }
         if (folders < 3) broken.push_back("the log shows no candidate folders");
         return broken;
     }},
    {"the application folder is flushed after each bundle made, moved or removed in it, before the "
     "journal is written next",
     [](const std::vector<LoggedCall>& calls, const fs::path& root) {
         const auto applications = (root / "Applications").string();
         std::vector<std::string> broken;
         std::optional<std::size_t> unflushedChange;
         std::size_t moves = 0;
         for (std::size_t index = 0; index < calls.size(); ++index) {
             const auto& call = calls[index];
             if (call.kind == 'F' && call.path == applications) unflushedChange.reset();
             const bool changes = ((call.kind == 'M' || call.kind == 'D') && parentOf(call.path) == applications) ||
                                  (call.kind == 'R' && (parentOf(call.path) == applications ||
                                                        parentOf(call.target) == applications));
             if (changes && !unflushedChange) unflushedChange = index;
             if (call.kind == 'R' && parentOf(call.path) == applications) ++moves;
             if (((call.kind == 'R' && isJournal(call.target)) || index + 1 == calls.size()) && unflushedChange) {
                 const auto& change = calls[*unflushedChange];
                 broken.push_back(std::string(1, change.kind) + " " + change.path + " " + change.target);
                 unflushedChange.reset();
             }
         }
         if (moves < 2) broken.push_back("the log shows no swap");
         return broken;
     }},
    {"the history archive and history/ are flushed before the journal goes, then the state folder",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         const auto removal =
             firstIndex(calls, [](const LoggedCall& call) { return call.kind == 'D' && isJournal(call.path); });
         if (removal == calls.size()) return std::vector<std::string>{"the journal was never removed"};
         const auto& journal = calls[removal].path;
         const auto history = parentOf(journal) + "/history";
         // Whether each path's content is flushed, following the file through renames.
         std::set<std::string> flushed;
         std::optional<std::string> archive;
         bool historyFlushed = false;
         for (std::size_t index = 0; index < removal; ++index) {
             const auto& call = calls[index];
             if (call.kind == 'W') flushed.erase(call.path);
             if (call.kind == 'F') flushed.insert(call.path);
             if (call.kind == 'F' && call.path == history) historyFlushed = true;
             if (call.kind == 'R') {
                 const bool wasFlushed = flushed.erase(call.path) > 0;
                 flushed.erase(call.target);
                 if (wasFlushed) flushed.insert(call.target);
                 if (parentOf(call.target) == history && call.target.ends_with(".json")) {
                     archive = call.target;
                     historyFlushed = false;
                 }
             }
         }
         std::vector<std::string> broken;
         if (!archive) return std::vector<std::string>{"no archive was made before the journal went"};
         if (flushed.count(*archive) == 0) broken.push_back("archive " + *archive);
         if (!historyFlushed) broken.push_back("folder " + history + " after the archive");
         const auto stateFlush = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(removal), calls.end(),
                                              [&](const LoggedCall& call) {
                                                  return call.kind == 'F' && call.path == parentOf(journal);
                                              });
         if (stateFlush == calls.end()) broken.push_back("folder " + parentOf(journal) + " after the journal went");
         return broken;
     }},
    {"every folder the run makes is flushed into its parent",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         // What the archiver makes inside the extraction folder is scratch, removed however staging
         // ends; the candidate copied from it is flushed folder by folder (the rules above).
         auto kept = calls;
         std::erase_if(kept, [](const LoggedCall& call) {
             return call.kind == 'M' && parentOf(call.path).find("/extract-") != std::string::npos;
         });
         return test::foldersNotFlushedIntoParent(kept, true);
     }},
    {"the state folder and every folder above it, up to the home, are flushed before the journal or the "
     "ledger is first written",
     [](const std::vector<LoggedCall>& calls, const fs::path& root) {
         const auto named = journalFirstNamed(calls);
         if (named == calls.size()) return std::vector<std::string>{"the journal was never written"};
         const auto state = parentOf(calls[named].target);
         const auto inState = [&](const std::string& path) { return path.starts_with(state + "/"); };
         const auto first = firstIndex(calls, [&](const LoggedCall& call) {
             return (call.kind == 'W' || call.kind == 'R') && (inState(call.path) || inState(call.target));
         });
         std::set<std::string> flushed;
         for (std::size_t index = 0; index < first; ++index) {
             if (calls[index].kind == 'F') flushed.insert(calls[index].path);
         }
         std::vector<std::string> broken;
         for (fs::path folder = state;; folder = folder.parent_path()) {
             if (flushed.count(folder.string()) == 0) broken.push_back("folder " + folder.string());
             if (folder == root || folder == folder.parent_path()) break;
         }
         return broken;
     }},
    {"every journal is flushed before it replaces the last one, and the state folder after",
     [](const std::vector<LoggedCall>& calls, const fs::path&) {
         const auto named = journalFirstNamed(calls);
         if (named == calls.size()) return std::vector<std::string>{"the journal was never written"};
         return test::unflushedReplacements(calls, calls[named].target);
     }},
    {"every ledger line is flushed before the anchor vouches for it or the journal is written next, and "
     "a new ledger's folder before the anchor",
     [](const std::vector<LoggedCall>& calls, const fs::path& root) {
         const auto anchor = (root / "anchor.json").string();
         std::vector<std::string> broken;
         std::optional<std::string> ledger;
         std::size_t lines = 0;
         bool lineUnflushed = false;
         bool folderUnflushed = false;
         for (const auto& call : calls) {
             if (call.kind == 'W' && endsWith(call.path, "/version-floor.jsonl")) {
                 // The first line is written into the file just made.
                 if (!ledger) folderUnflushed = true;
                 ledger = call.path;
                 lineUnflushed = true;
                 ++lines;
             }
             if (call.kind == 'F' && ledger && call.path == *ledger) lineUnflushed = false;
             if (call.kind == 'F' && ledger && call.path == parentOf(*ledger)) folderUnflushed = false;
             if (call.kind != 'R' || !(call.target == anchor || isJournal(call.target))) continue;
             if (lineUnflushed) broken.push_back("a ledger line before " + call.target);
             if (folderUnflushed && call.target == anchor)
                 broken.push_back("the new ledger's folder before the anchor");
         }
         // A baseline at staging and the transition's line before ledger_committed.
         if (lines < 2) broken.push_back("the log shows " + std::to_string(lines) + " ledger lines");
         return broken;
     }},
};

// A stage and a perform of each role, logged call by call by the shim, keep every promise of
// the table above: what becomes authoritative, and what replaces a record, is on the disk first.
TEST(NativeUpdateInstallerFlushTest, EveryFileAndFolderReachesTheDiskBeforeItBecomesAuthoritative) {
    for (const char* role : {"application", "helper"}) {
        SCOPED_TRACE(role);
        NativeUpdateInstallerTestBed bed;
        const auto artifact = bed.artifact("1.1.0");
        const test::ScopedEnvironment tool("VINTREL_TEST_CODESIGN_TOOL",
                                           test::SealedBundleFixture::codesignTool().string());
        const auto log = bed.root() / "flushes.log";
        // The bed's folder is the home, whose data home another program made and never flushed.
        const auto dataHome = bed.root() / ".local" / "share";
        fs::create_directories(dataHome);
        test::CrashRunOptions options;
        options.onlyUnder = bed.root();
        options.environment = {"VINTREL_FLUSH_LOG=" + log.string(), "HOME=" + bed.root().string(),
                               "XDG_DATA_HOME=" + dataHome.string()};
        const auto run = test::runWithCrashPoint({kRunner.string(), "stage-and-perform", role, bed.destination().string(),
                                                  artifact.localURL.string(), artifact.manifest.sha256, "1.1.0"},
                                                 0, options);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(bed.installedVersion(), "1.1.0");
        // Only what happened under the bed's folder counts.
        const auto calls = test::readFlushLog(log, bed.root());
        const auto writes = std::count_if(calls.begin(), calls.end(), [](const LoggedCall& call) {
            return call.kind == 'W' && inCandidate(call.path);
        });
        EXPECT_GT(writes, 3) << "the log shows no copy of the candidate";
        for (const auto& [rule, broken] : kFlushRules) {
            EXPECT_EQ(broken(calls, bed.root()), std::vector<std::string>{}) << rule;
        }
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
