/*
 * Unit tests pin down how host benchmark state files are decoded, encoded and reloaded from disk,
 * and how rerun requests are written and read. The decode tests feed JSON text to
 * HostBenchmarkState::decode and check that only schema and phase can reject a whole file, while
 * each other field falls back to an empty or absent value on its own. The store tests write real
 * files into a fresh temporary directory and check the size limit, non-regular files, and when
 * reloadFrom reads the file versus trusting a known stamp. The rerun request tests check that the
 * list is written verbatim, that an empty or absent list removes the file, and that filesystem
 * failures throw SystemError.
 */
#include "core/hosting/HostBenchmarkState.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "core/hosting/HostBenchmarkPaths.h"
#include "core/hosting/HostBenchmarkRerunRequest.h"
#include "core/hosting/HostBenchmarkStateStore.h"
#include "core/platform/Error.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using Phase = HostBenchmarkState::Phase;
using Status = HostBenchmarkState::TestStatus;

using test::readText;
using test::writeText;

// Files the reader rejects as a whole.
TEST(HostBenchmarkStateTest, RejectsFilesWithoutUsableSchemaOrPhase) {
    // The cases are: schema missing, a string, a fraction, a boolean, or a value past the signed
    // 64-bit range; phase missing, a number or null; a top-level array; text cut short; and empty
    // text.
    for (const char* text : {
             R"({"phase":"idle"})",
             R"({"schema":"1","phase":"idle"})",
             R"({"schema":1.5,"phase":"idle"})",
             R"({"schema":true,"phase":"idle"})",
             R"({"schema":18446744073709551615,"phase":"idle"})",
             R"({"schema":1})",
             R"({"schema":1,"phase":3})",
             R"({"schema":1,"phase":null})",
             R"([{"schema":1,"phase":"idle"}])",
             R"({"schema":1,"phase":"idle")",
             "",
         }) {
        // decode reports every one of these as std::nullopt rather than throwing, and the streamed
        // text names the failing case.
        EXPECT_EQ(HostBenchmarkState::decode(text), std::nullopt) << text;
    }
}

// An unrecognised phase string is kept as Phase::unknown instead of rejecting the file, the
// unknown "extra" key is ignored, and every other field keeps its default value, as the
// whole-state comparison shows.
TEST(HostBenchmarkStateTest, MinimalFileFallsBackEverywhere) {
    const auto state = HostBenchmarkState::decode(R"({"schema":7,"phase":"warming_up","extra":{"x":1}})");
    ASSERT_TRUE(state);
    HostBenchmarkState expected;
    expected.schema = 7;
    expected.phase = Phase::unknown;
    EXPECT_EQ(*state, expected);
}

TEST(HostBenchmarkStateTest, DecodesEveryField) {
    // "schema": 1.0 is accepted as the integer 1, and a null "reason" reads as absent.
    const auto state = HostBenchmarkState::decode(R"({
      "schema": 1.0, "phase": "running", "suite_version": "2026.1",
      "queued_tests": ["ffmpeg_stitch", "scratch_disk"], "running_test": "ffmpeg_h264_software",
      "performance_index": 812, "eligible_services": ["video", "audio"],
      "tests": {"scratch_disk": {"label": "Disk", "status": "passed", "reason": null,
                                 "metrics": {"write_mib_s": 153.6, "runs": 3},
                                 "measured_at": "2026-12-01T10:00:00Z", "duration_ms": 4100}},
      "last_run": {"run_id": "r1", "trigger": "operator", "started_at": "a", "completed_at": "b",
                   "reported": false, "report_error": "offline"},
      "updated_at": "2026-12-01T10:01:00Z"})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->schema, 1);
    EXPECT_EQ(state->phase, Phase::running);
    EXPECT_EQ(state->suiteVersion, "2026.1");
    EXPECT_EQ(state->queuedTests, (std::vector<std::string>{"ffmpeg_stitch", "scratch_disk"}));
    EXPECT_EQ(state->runningTest, "ffmpeg_h264_software");
    EXPECT_EQ(state->performanceIndex, 812);
    EXPECT_EQ(state->eligibleServices, (std::vector<std::string>{"video", "audio"}));
    // TestResult fields in order are label, status, reason, metrics, measured_at and duration_ms;
    // metrics keep both the fractional 153.6 and the whole 3.
    const HostBenchmarkState::TestResult disk{"Disk", Status::passed, std::nullopt,
                                              {{"write_mib_s", 153.6}, {"runs", 3}}, "2026-12-01T10:00:00Z", 4100};
    EXPECT_EQ(state->tests, (std::map<std::string, HostBenchmarkState::TestResult>{{"scratch_disk", disk}}));
    // LastRun fields in order are run_id, trigger, started_at, completed_at, reported and
    // report_error.
    EXPECT_EQ(state->lastRun, (HostBenchmarkState::LastRun{"r1", "operator", "a", "b", false, "offline"}));
    EXPECT_EQ(state->updatedAt, "2026-12-01T10:01:00Z");
}

// One performance_index case: the raw JSON spliced in as the value, and the index decode must
// yield.
struct IndexCase {
    const char* json;
    std::optional<std::int64_t> expected;
};

TEST(HostBenchmarkStateTest, PerformanceIndexRoundsHalvesAwayFromZeroAndDropsWhatDoesNotFit) {
    // Traced: 812.5 becomes 813 and -2.5 becomes -3, so halves go away from zero, while 812.49
    // becomes 812. Both signed 64-bit limits survive; 2^63, 1e300 and -1e19 fall outside and read
    // as absent, as do a string, null, a boolean and an array.
    const IndexCase cases[] = {
        {"812", 812},
        {"812.0", 812},
        {"812.5", 813},
        {"812.49", 812},
        {"-2.5", -3},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // an unsigned that does not fit
        {"1e300", std::nullopt},
        {"-1e19", std::nullopt},
        {"\"812.5\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[812]", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only performance_index varies inside an otherwise minimal valid file, so the ASSERT_TRUE
        // shows a bad index never rejects the file as a whole.
        const auto state =
            HostBenchmarkState::decode(std::string(R"({"schema":1,"phase":"idle","performance_index":)") + c.json + "}");
        ASSERT_TRUE(state) << c.json;
        EXPECT_EQ(state->performanceIndex, c.expected) << c.json;
    }
}

// Each field falls back on its own; the rest of the file still decodes.
TEST(HostBenchmarkStateTest, UnusableFieldsFallBackOneByOne) {
    // Each field here has the wrong type: suite_version a number, queued_tests holding a number,
    // running_test an array, eligible_services a string, a tests entry that is a number, last_run
    // an array and updated_at a boolean; only performance_index is valid.
    const auto state = HostBenchmarkState::decode(R"({"schema":1,"phase":"idle",
      "suite_version": 3, "queued_tests": ["a", 2], "running_test": ["a"], "eligible_services": "video",
      "tests": {"scratch_disk": {"status": "passed"}, "ffmpeg_stitch": 5},
      "last_run": [1], "updated_at": false, "performance_index": 10})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->suiteVersion, std::nullopt);
    // A single non-string element empties the whole list rather than being skipped.
    EXPECT_TRUE(state->queuedTests.empty());
    EXPECT_EQ(state->runningTest, std::nullopt);
    EXPECT_TRUE(state->eligibleServices.empty());
    EXPECT_TRUE(state->tests.empty());  // one entry that is not an object empties the whole map
    EXPECT_EQ(state->lastRun, std::nullopt);
    EXPECT_EQ(state->updatedAt, std::nullopt);
    EXPECT_EQ(state->performanceIndex, 10);
}

TEST(HostBenchmarkStateTest, TestEntryAndLastRunFieldsFallBackIndividually) {
    // Within an entry: a numeric label reads as absent; the unknown status "exploded" and the
    // numeric status 3 both read as Status::unknown; a string metric empties the whole metrics
    // map; a fractional duration_ms reads as absent. In last_run, a string "reported" and a
    // numeric run_id read as absent.
    const auto state = HostBenchmarkState::decode(R"({"schema":1,"phase":"queued",
      "tests": {"x": {"label": 1, "status": "exploded", "reason": "r", "metrics": {"fps": "30", "other": 1},
                      "duration_ms": 1.5},
                "y": {"status": 3, "metrics": {"fps": 30}, "duration_ms": 12},
                "z": {}},
      "last_run": {"reported": "false", "trigger": "boot", "run_id": 4}})");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->tests.size(), 3u);
    // "x" keeps no metrics at all: the string "fps" drops the numeric "other" along with it.
    EXPECT_EQ(state->tests.at("x"), (HostBenchmarkState::TestResult{std::nullopt, Status::unknown, "r", {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(state->tests.at("y"), (HostBenchmarkState::TestResult{std::nullopt, Status::unknown, std::nullopt, {{"fps", 30}}, std::nullopt, 12}));
    // An empty object still yields an entry, with every field at its default.
    EXPECT_EQ(state->tests.at("z"), HostBenchmarkState::TestResult{});
    EXPECT_EQ(state->lastRun, (HostBenchmarkState::LastRun{std::nullopt, "boot", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(HostBenchmarkStateTest, EncodesKeysInFileOrderWithoutNullsAndDecodesBack) {
    HostBenchmarkState state;
    state.schema = 2;
    state.phase = Phase::reporting;
    state.performanceIndex = 640;
    state.tests["scratch_disk"] = {std::nullopt, Status::failed, "disk full", {}, std::nullopt, 10};
    state.lastRun = HostBenchmarkState::LastRun{std::nullopt, "operator", std::nullopt, std::nullopt, true, std::nullopt};
    // Keys appear in the fixed order schema, phase, tests, queued_tests, performance_index,
    // eligible_services, last_run; absent optionals such as suite_version, label or run_id are
    // left out rather than written as null, while empty lists and maps are still written as [] and
    // {}.
    EXPECT_EQ(state.toJson().dump(),
              R"({"schema":2,"phase":"reporting","tests":{"scratch_disk":{"status":"failed","reason":"disk full",)"
              R"("metrics":{},"duration_ms":10}},"queued_tests":[],"performance_index":640,"eligible_services":[],)"
              R"("last_run":{"trigger":"operator","reported":true}})");
    // Decoding the encoded text gives back an equal state, so what encode leaves out decodes to
    // the same defaults.
    EXPECT_EQ(HostBenchmarkState::decode(state.toJson().dump()), state);
}

// Each test gets its own temporary root, and file() is the state file inside it.
class HostBenchmarkStateStoreTest : public ::testing::Test {
protected:
    test::TemporaryDirectory root;
    std::filesystem::path file() const { return root / HostBenchmarkPaths::stateFileName; }
};

TEST_F(HostBenchmarkStateStoreTest, DecodesUpToOneMebibyteAndNothingLarger) {
    const std::string head = R"({"schema":1,"phase":"idle"})";
    // The head padded with spaces makes exactly 1024 * 1024 bytes, which still loads; a single
    // extra space makes load return nothing.
    writeText(file(), head + std::string(1024 * 1024 - head.size(), ' '));
    EXPECT_TRUE(HostBenchmarkStateStore::load(root.path()));
    writeText(file(), head + std::string(1024 * 1024 - head.size() + 1, ' '));
    EXPECT_EQ(HostBenchmarkStateStore::load(root.path()), std::nullopt);
}

TEST_F(HostBenchmarkStateStoreTest, UnusableFilesReadAsAbsentWithoutBlocking) {
    EXPECT_EQ(HostBenchmarkStateStore::load(root.path()), std::nullopt);  // missing
    std::filesystem::create_directory(file());
    EXPECT_EQ(HostBenchmarkStateStore::load(root.path()), std::nullopt);  // a folder
    std::filesystem::remove(file());
    // Opening a FIFO for reading blocks until a writer appears, so load has to avoid a plain
    // blocking open on it.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);  // a FIFO nobody writes to must not hang the reader
    EXPECT_EQ(HostBenchmarkStateStore::load(root.path()), std::nullopt);
    std::filesystem::remove(file());
    writeText(file(), "{\"schema\":1,\"phase\":\"idle\"");  // cut short while the agent writes it
    // loadFrom takes the state file path itself, whereas load takes the root directory.
    EXPECT_EQ(HostBenchmarkStateStore::loadFrom(file()), std::nullopt);
}

TEST_F(HostBenchmarkStateStoreTest, AReloadReadsTheFileOnlyWhenItMayHaveChanged) {
    using Stamp = HostBenchmarkStateStore::FileStamp;
    // reloadFrom is given the stamp from the last read and the current time, and reports whether
    // it read the file, the state it got and a stamp for the next call.
    const auto reload = [&](const std::optional<Stamp>& known, std::chrono::system_clock::time_point now) {
        return HostBenchmarkStateStore::reloadFrom(file(), known, now);
    };
    // Long enough after every write below for the file to count as settled.
    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    const std::string idle = R"({"schema":1,"phase":"idle"})";
    // With equal sizes, a change between these two texts cannot be seen from the file size alone.
    const std::string busy = R"({"schema":1,"phase":"busy"})";  // the same size as idle
    ASSERT_EQ(idle.size(), busy.size());

    writeText(file(), idle);
    // With no known stamp the file is always read.
    const auto first = reload(std::nullopt, later);
    EXPECT_TRUE(first.read);
    EXPECT_EQ(first.state, HostBenchmarkState::decode(idle));
    ASSERT_TRUE(first.stamp);

    // Untouched: nothing is read, and the stamp stays.
    const auto again = reload(first.stamp, later);
    EXPECT_FALSE(again.read);
    EXPECT_EQ(again.stamp, first.stamp);

    // One file change: a label for the trace, the action that makes it, and the text reload must
    // then decode.
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::string expected;
    };
    const std::vector<Change> changes = {
        {"rewritten in place, same size, modification time put back",
         [&] {
             // Access and modification times are put back after the rewrite, so neither size nor
             // modification time shows the change, yet reload must still read the file.
             struct stat before {};
             ASSERT_EQ(::stat(file().c_str(), &before), 0);
             writeText(file(), busy);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
         },
         busy},
        {"replaced by a rename, same size and modification time",
         [&] {
             // The replacement has the same size and times as the file it replaces, so the rename
             // must still be noticed from something other than those two values.
             struct stat before {};
             ASSERT_EQ(::stat(file().c_str(), &before), 0);
             const auto next = root / "next.json";
             writeText(next, idle);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
             std::filesystem::rename(next, file());
         },
         idle},
        {"grown", [&] { writeText(file(), idle + " "); }, idle + " "},
    };
    // Each change is checked against the stamp left by the one before it.
    std::optional<Stamp> known = first.stamp;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        const auto changed = reload(known, later);
        EXPECT_TRUE(changed.read);
        EXPECT_EQ(changed.state, HostBenchmarkState::decode(change.expected));
        ASSERT_TRUE(changed.stamp);
        // Each read produces a stamp different from the previous one, so a later call can tell
        // them apart.
        EXPECT_NE(changed.stamp, known);
        known = changed.stamp;
    }

    // A file written just now may be written again within the same clock tick, same size, and
    // keep its stamp: it gets no stamp, so it is read every time until it has settled.
    writeText(file(), busy);
    // Using the current time right after the write makes the file count as not yet settled.
    const auto now = std::chrono::system_clock::now();
    const auto fresh = reload(known, now);
    EXPECT_TRUE(fresh.read);
    EXPECT_EQ(fresh.stamp, std::nullopt);
    // A missing stamp forces a read on the next call too.
    EXPECT_TRUE(reload(fresh.stamp, now).read);

    std::filesystem::remove(file());
    // A deleted file still counts as read, but yields neither a state nor a stamp.
    const auto gone = reload(known, later);
    EXPECT_TRUE(gone.read);
    EXPECT_EQ(gone.state, std::nullopt);
    EXPECT_EQ(gone.stamp, std::nullopt);
}

TEST(HostBenchmarkPathsTest, DefaultRootIsTheBenchmarksFolderOfTheHostDataFolder) {
    const auto root = HostBenchmarkPaths::defaultRoot();
    EXPECT_EQ(root.filename(), "benchmarks");
    EXPECT_EQ(root.parent_path().filename(), "Vintrel Host");
}

TEST(HostBenchmarkRerunRequestTest, WritesTheListAsGivenAndCreatesTheRoot) {
    test::TemporaryDirectory temporary;
    const auto root = temporary / "a" / "benchmarks";
    // The duplicate is kept, and the missing parent folder "a" is created on the way.
    HostBenchmarkRerunRequest::write(std::vector<std::string>{"scratch_disk", "scratch_disk"}, root);
    // The file holds compact JSON with the list under "tests" exactly as given.
    EXPECT_EQ(readText(root / "rerun-request.json"), R"({"tests":["scratch_disk","scratch_disk"]})");
    EXPECT_EQ(HostBenchmarkRerunRequest::read(root), (std::vector<std::string>{"scratch_disk", "scratch_disk"}));
    HostBenchmarkRerunRequest::write(std::vector<std::string>{"ffmpeg_stitch"}, root);  // replaces
    EXPECT_EQ(HostBenchmarkRerunRequest::read(root), (std::vector<std::string>{"ffmpeg_stitch"}));
}

TEST(HostBenchmarkRerunRequestTest, EmptyOrAbsentListRemovesTheFileOrDoesNothing) {
    test::TemporaryDirectory temporary;
    const auto root = temporary / "benchmarks";
    // Two cases, each after a real file has first been written: no list at all, and an empty list.
    for (const auto& tests : {std::optional<std::vector<std::string>>{}, std::optional<std::vector<std::string>>{std::vector<std::string>{}}}) {
        HostBenchmarkRerunRequest::write(std::vector<std::string>{"q9_runtime"}, root);
        HostBenchmarkRerunRequest::write(tests, root);
        EXPECT_FALSE(std::filesystem::exists(root / "rerun-request.json"));
        EXPECT_EQ(HostBenchmarkRerunRequest::read(root), std::nullopt);
    }
    const auto elsewhere = temporary / "never-created";
    // An absent list for a root that does not exist neither throws nor creates the root.
    EXPECT_NO_THROW(HostBenchmarkRerunRequest::write(std::nullopt, elsewhere));
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST(HostBenchmarkRerunRequestTest, FailuresAreThrownAndBadFilesReadAsAbsent) {
    test::TemporaryDirectory temporary;
    writeText(temporary / "file", "x");
    // The root would sit beneath a regular file, so the directory cannot be created and write
    // throws.
    EXPECT_THROW(HostBenchmarkRerunRequest::write(std::vector<std::string>{"a"}, temporary / "file" / "root"), SystemError);
    // The request path is a non-empty directory, so removing it fails and write throws instead of
    // ignoring the failure.
    std::filesystem::create_directories(temporary / "root" / "rerun-request.json" / "child");
    EXPECT_THROW(HostBenchmarkRerunRequest::write(std::nullopt, temporary / "root"), SystemError);

    // Text that is not JSON, a "tests" value that is a string, a non-string element, a missing
    // "tests" key and a top-level array all read as no request.
    for (const char* text : {"not json", R"({"tests":"a"})", R"({"tests":["a",1]})", R"({"other":[]})", "[]"}) {
        writeText(temporary / "rerun-request.json", text);
        EXPECT_EQ(HostBenchmarkRerunRequest::read(temporary.path()), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vintrel
