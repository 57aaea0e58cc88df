/*
 * Crash-tests a version-ledger fixture tool. Each scenario builds a starting ledger with setup
 * commands, counts the durable steps one operation takes, then reruns that operation on fresh
 * copies, each killed before a different step. After every stop, the status must match either the
 * before or the after state. The file must hold only complete, decodable lines whose count and
 * last MAC match the anchor file. Rerunning the operation must then finish it or report it as
 * done. copyOf clones the initial place so every crash point starts from the same bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerEntry.h"
#include "support/CrashInjection.h"
#include "support/LedgerForge.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using test::LedgerForge;

// Every tool command starts with this program, followed by the ledger file and anchor paths.
const std::string kTool = test::fixtureProgram("version-ledger-tool").string();

// One ledger state folder (0700) and its anchor file, in a folder of its own.
struct LedgerPlace {
    fs::path root;
    fs::path state() const { return root / "state"; }
    // The ledger file's location comes from NativeUpdateInstallPaths, derived from the state
    // folder.
    fs::path file() const { return NativeUpdateInstallPaths::ledgerURL(state()); }
    fs::path anchor() const { return root / "anchor.json"; }

    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {kTool, file().string(), anchor().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
    // Runs the tool to its end outside any crash point and returns its output line.
    std::string run(const std::vector<std::string>& arguments) const {
        // Trailing newlines are trimmed next, so a one-line result compares equal to plain strings
        // such as "ok".
        auto output = test::runWithCrashPoint(command(arguments), 0).output;
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
};

LedgerPlace copyOf(const LedgerPlace& from, const fs::path& root) {
    fs::create_directories(root);
    fs::copy(from.root, root, fs::copy_options::recursive);
    // The copied state folder is set to owner-only access, matching the mode given to the initial
    // one.
    fs::permissions(root / "state", fs::perms::owner_all);
    return LedgerPlace{root};
}

// The file holds only complete lines and the anchor vouches for exactly all of them.
void expectFileAndAnchorAgree(const LedgerPlace& place) {
    const std::string bytes = fs::exists(place.file()) ? LedgerForge::readFile(place.file()) : "";
    // In the torn-tail scenario, setup leaves an unterminated fragment, so the tool must drop or
    // complete it before this holds.
    ASSERT_TRUE(bytes.empty() || bytes.back() == '\n') << "an unfinished line stayed behind";
    std::int64_t lines = 0;
    // With no lines, the expected sequence is 0 and the expected head stays the zeroDigest value.
    std::string lastMAC = NativeUpdateLedgerEntry::zeroDigest();
    std::istringstream stream(bytes);
    for (std::string line; std::getline(stream, line);) {
        const auto entry = NativeUpdateLedgerEntry::decodeLine(line);
        ASSERT_TRUE(entry) << line;
        lastMAC = entry->mac;
        ++lines;
    }
    const auto stored = LedgerForge::readFile(place.anchor());
    // The anchor is decoded from the raw file bytes; a decode failure stops this check.
    const auto anchor = KeychainNativeUpdateLedgerAnchorStore::decode(Bytes(stored.begin(), stored.end()));
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->sequence, lines);
    EXPECT_EQ(anchor->headMAC, lastMAC);
}

struct Scenario {
    const char* name;
    std::vector<std::string> setup;      // tool commands run, each in turn, to make the starting state
    std::string extraBytes;              // bytes appended to the ledger file after setup
    std::vector<std::string> operation;  // the command killed at each of its steps
    std::string statusBefore;            // status while the operation has not taken effect
    std::string statusAfter;             // status once it has
    std::string repeatedAfter;           // what running the operation again says once it took effect
    bool tornWrites;                     // a write at the stop lands half of its bytes first
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class NativeUpdateVersionLedgerCrashTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(NativeUpdateVersionLedgerCrashTest, EveryStopLeavesALedgerThatLoadsAndAgreesWithItsAnchor) {
    const Scenario& scenario = GetParam();
    test::TemporaryDirectory folder;
    const LedgerPlace initial{folder / "initial"};
    fs::create_directories(initial.state());
    fs::permissions(initial.state(), fs::perms::owner_all);
    for (const auto& step : scenario.setup) {
        std::vector<std::string> arguments;
        std::istringstream words(step);
        // Setup steps are split on whitespace, so no single argument can contain a space.
        for (std::string word; words >> word;) arguments.push_back(word);
        ASSERT_EQ(initial.run(arguments), "ok") << step;
    }
    if (!scenario.extraBytes.empty()) {
        // The extra bytes go after the setup lines, outside anything the anchor vouches for.
        LedgerForge::writeFile(initial.file(), LedgerForge::readFile(initial.file()) + scenario.extraBytes);
    }

    const LedgerPlace counting = copyOf(initial, folder / "counting");
    // Counting runs on its own copy, and only steps touching paths under that copy's root are
    // counted.
    const std::uint64_t steps = test::countCrashPoints(counting.command(scenario.operation), {counting.root});
    ASSERT_GE(steps, 6u) << "a line write and sync, then the anchor's write, sync, rename and folder sync";
    RecordProperty("durable_steps", static_cast<int>(steps));
    // The uninterrupted counting run is the reference for the final state.
    EXPECT_EQ(counting.run({"status"}), scenario.statusAfter);

    // Point n stops the operation before its n-th durable step, so points 1 through steps cover
    // every stop.
    for (std::uint64_t point = 1; point <= steps; ++point) {
        SCOPED_TRACE("stopped before step " + std::to_string(point));
        const LedgerPlace place = copyOf(initial, folder / ("p" + std::to_string(point)));
        test::CrashRunOptions options;
        options.onlyUnder = place.root;
        options.tornWrite = scenario.tornWrites;
        const auto run = test::runWithCrashPoint(place.command(scenario.operation), point, options);
        ASSERT_TRUE(run.killedAtCrashPoint) << run.output;

        const std::string status = place.run({"status"});
        // Any state other than fully before or fully after means a stop left the operation half
        // applied.
        ASSERT_TRUE(status == scenario.statusBefore || status == scenario.statusAfter) << status;
        expectFileAndAnchorAgree(place);

        // The interrupted operation can be finished, or is recognised as done.
        auto finish = scenario.operation;
        finish.insert(finish.end(), {"then", "status"});
        // If the stop came before the operation took effect, the rerun prints "ok". Otherwise it
        // prints repeatedAfter; for example, upgrading to 1.3.0 again yields kNotNewer, because
        // 1.3.0 is already the highest version.
        EXPECT_EQ(place.run(finish),
                  (status == scenario.statusBefore ? "ok" : scenario.repeatedAfter) + "\n" + scenario.statusAfter);
        expectFileAndAnchorAgree(place);
    }
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kNotNewer =
    "error 6 The update is not newer than the highest installed version, so downgrade or replay was rejected.";
// After these three installs, the status reads "ok 3 1.2.0 1.2.0 -", the statusBefore of each
// scenario that uses them.
const std::vector<std::string> kThreeInstalls = {"baseline 1.0.0", "upgrade 1.1.0 " + kA, "upgrade 1.2.0 " + kB};

INSTANTIATE_TEST_SUITE_P(
    Operations, NativeUpdateVersionLedgerCrashTest,
    ::testing::Values(
        Scenario{"baseline", {}, "", {"baseline", "1.0.0"}, "ok 0 - - -", "ok 1 1.0.0 1.0.0 -", "ok", false},
        Scenario{"baseline with torn writes", {}, "", {"baseline", "1.0.0"}, "ok 0 - - -", "ok 1 1.0.0 1.0.0 -", "ok",
                 true},
        Scenario{"upgrade", kThreeInstalls, "", {"upgrade", "1.3.0", kC}, "ok 3 1.2.0 1.2.0 -", "ok 4 1.3.0 1.3.0 -",
                 kNotNewer, false},
        Scenario{"upgrade with torn writes", kThreeInstalls, "", {"upgrade", "1.3.0", kC}, "ok 3 1.2.0 1.2.0 -",
                 "ok 4 1.3.0 1.3.0 -", kNotNewer, true},
        Scenario{"rollback",
                 kThreeInstalls,
                 "",
                 {"record", "1.1.0", kA, "emergencyRollback", "3", "rollback-nonce-0001"},
                 "ok 3 1.2.0 1.2.0 -",
                 "ok 4 1.1.0 1.2.0 rollback-nonce-0001",
                 "error 10 The installed-version ledger changed while the update transaction was in progress.",
                 false},
        Scenario{"upgrade over a torn tail", kThreeInstalls, "{\"artifact_sha256\":\"cc", {"upgrade", "1.3.0", kC},
                 "ok 3 1.2.0 1.2.0 -", "ok 4 1.3.0 1.3.0 -", kNotNewer, false}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        // Test names allow only letters and digits, so "upgrade with torn writes" becomes
        // "upgrade_with_torn_writes".
        std::string name = info.param.name;
        for (auto& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace vintrel
