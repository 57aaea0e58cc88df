/*
 * Tests the JSON form of LocalHostControlSnapshot and LocalHostControlActionResult, and
 * boundedLogs, which trims the log lines a snapshot carries. Encoding goes through
 * nlohmann::ordered_json so key order can be compared as text, and each encoding is decoded back
 * and compared with its source. The keyring cases cover a status whose "keyring" key is missing or
 * holds an unknown name. The log cases check the line and byte bounds with encodedSize, which
 * measures lines the way the encoder writes them.
 */
#include "core/connectivity/LocalHostControlSnapshot.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/connectivity/LocalHostControlAction.h"

namespace vintrel {
namespace {

// A paused, paired host with two pause reasons, two log lines and no benchmark block. Each test
// changes single fields of it.
LocalHostControlSnapshot sampleSnapshot() {
    LocalHostControlSnapshot snapshot;
    snapshot.state = "paused";
    snapshot.stateLabel = "Paused";
    snapshot.paired = true;
    snapshot.keyring = KeyringState::paired;
    snapshot.paused = true;
    snapshot.canStart = false;
    snapshot.canTogglePause = true;
    snapshot.activePauseReasons = {"on battery", "in use"};
    snapshot.recentLogs = {"first", "second"};
    return snapshot;
}

TEST(LocalHostControlSnapshotTest, EncodesKeysInFieldOrderAndLeavesOutAnAbsentBenchmark) {
    // Without a benchmark value the encoding has no "benchmark" key at all, rather than a null
    // one.
    const nlohmann::ordered_json json = sampleSnapshot();
    EXPECT_EQ(json.dump(),
              R"({"state":"paused","stateLabel":"Paused","paired":true,"keyring":"paired","paused":true,"canStart":false,)"
              R"("canTogglePause":true,"activePauseReasons":["on battery","in use"],"recentLogs":["first","second"]})");
    // Decoding the encoding must give back an equal snapshot.
    EXPECT_EQ(json.get<LocalHostControlSnapshot>(), sampleSnapshot());
}

// The page tells the keyring's states apart by this key; "paired" stays as the peers read it.
TEST(LocalHostControlSnapshotTest, CarriesTheKeyringStateBesidePaired) {
    struct Case {
        KeyringState state;
        const char* key;
    };
    const std::vector<Case> cases = {
        {KeyringState::reading, "reading"},         {KeyringState::paired, "paired"},
        {KeyringState::notPaired, "notPaired"},     {KeyringState::notDeviceToken, "notDeviceToken"},
        {KeyringState::locked, "locked"},           {KeyringState::notAnswering, "notAnswering"},
        {KeyringState::noService, "noService"},     {KeyringState::unreadable, "unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto snapshot = sampleSnapshot();
        snapshot.keyring = c.state;
        // paired is set to agree with the state, so both keys can be checked against it.
        snapshot.paired = c.state == KeyringState::paired;
        const nlohmann::ordered_json json = snapshot;
        EXPECT_EQ(json.at("keyring"), c.key);
        EXPECT_EQ(json.at("paired"), c.state == KeyringState::paired);
        EXPECT_EQ(json.get<LocalHostControlSnapshot>(), snapshot);
    }

    // A status without the key (an earlier host) reads as its "paired" says; an unknown name is no
    // claim that the item is missing.
    nlohmann::ordered_json earlier = sampleSnapshot();
    earlier.erase("keyring");
    EXPECT_EQ(earlier.get<LocalHostControlSnapshot>().keyring, KeyringState::paired);
    earlier["paired"] = false;
    EXPECT_EQ(earlier.get<LocalHostControlSnapshot>().keyring, KeyringState::notPaired);
    // paired is still false at this point, so unreadable here comes from the unknown name and not
    // from the paired fallback.
    earlier["keyring"] = "frozen";
    EXPECT_EQ(earlier.get<LocalHostControlSnapshot>().keyring, KeyringState::unreadable);
}

TEST(LocalHostControlSnapshotTest, CarriesTheBenchmarkBlockWhenPresent) {
    auto snapshot = sampleSnapshot();
    // A block built with no value and true encodes its phase as "none". It is written as the last
    // key, after recentLogs.
    snapshot.benchmark = LocalHostBenchmarkSnapshot(std::nullopt, true);
    const nlohmann::ordered_json json = snapshot;
    ASSERT_TRUE(json.contains("benchmark"));
    EXPECT_EQ(json.back(), snapshot.benchmark->toJson());
    EXPECT_EQ(json["benchmark"]["phase"], "none");
    EXPECT_EQ(json.get<LocalHostControlSnapshot>(), snapshot);

    auto missingKey = json;
    // recentLogs is required when decoding. Without it get throws a json exception, whereas a
    // missing keyring falls back to paired.
    missingKey.erase("recentLogs");
    EXPECT_THROW(missingKey.get<LocalHostControlSnapshot>(), nlohmann::json::exception);
}

TEST(LocalHostControlSnapshotTest, ActionResultEncodesOkThenMessage) {
    const nlohmann::ordered_json json = LocalHostControlActionResult{true, "Host started."};
    EXPECT_EQ(json.dump(), R"({"ok":true,"message":"Host started."})");
    EXPECT_EQ(json.get<LocalHostControlActionResult>(), (LocalHostControlActionResult{true, "Host started."}));
}

// The page's log as the encoder writes it: what the byte bounds are about.
std::size_t encodedSize(const std::vector<std::string>& lines) {
    // Compact dump without ASCII escaping, with invalid UTF-8 replaced: the byte size of the whole
    // array, brackets included. For example, ["a"] is 5 bytes.
    return nlohmann::json(lines).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

std::deque<std::string> repeated(std::size_t count, const std::string& line) { return std::deque<std::string>(count, line); }

struct BoundedLogCase {
    const char* name;
    std::deque<std::string> lines;
    std::vector<std::string> expected;
};

TEST(LocalHostControlSnapshotTest, ThePageLogIsBoundedByLinesAndByEncodedBytes) {
    constexpr auto lineLimit = LocalHostControlSnapshot::kMaximumLogLineBytes;
    // Three bytes in UTF-8; the expected lengths below subtract this size from the line limit.
    const std::string ellipsis = "\u2026";
    std::deque<std::string> numbered;
    for (int i = 0; i < 70; ++i) numbered.push_back("line " + std::to_string(i));
    std::deque<std::string> newestSixty(numbered.end() - 60, numbered.end());
    // A line of 1,000 bytes takes 1,003 with its quotes and comma: 32 of them fit 32 KiB.
    std::deque<std::string> thousands;
    for (int i = 0; i < 60; ++i) thousands.push_back(std::to_string(100 + i) + std::string(997, 'a'));
    std::deque<std::string> fittingThousands(thousands.end() - 32, thousands.end());
    // Two-byte characters around the cut: the shortened line ends between characters.
    const std::string accented = "xx" + [] {
        std::string text;
        // After "xx", the two-byte characters start at even offsets. The expected cut keeps limit
        // minus 4 bytes, one fewer than the plain case's limit minus 3, which drops the half
        // character the byte budget would otherwise end on.
        for (int i = 0; i < 2000; ++i) text += "\xC3\xA9";
        return text;
    }();

    const BoundedLogCase cases[] = {
        {"short lines: the newest 60", numbered, {newestSixty.begin(), newestSixty.end()}},
        {"a line at the limit stays whole", {std::string(lineLimit, 'a')}, {std::string(lineLimit, 'a')}},
        {"a line over it is cut to fit with the ellipsis",
         {std::string(lineLimit + 1, 'a')},
         {std::string(lineLimit - ellipsis.size(), 'a') + ellipsis}},
        {"a control byte counts six-fold",
         {std::string(64 * 1024, '\0')},
         {std::string((lineLimit - ellipsis.size()) / 6, '\0') + ellipsis}},
        {"a quote counts twice", {std::string(lineLimit, '"')}, {std::string((lineLimit - 3) / 2, '"') + ellipsis}},
        {"never inside a character", {accented}, {accented.substr(0, lineLimit - 4) + ellipsis}},
        {"long lines: the newest that fit the total", thousands, {fittingThousands.begin(), fittingThousands.end()}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        const auto bounded = LocalHostControlSnapshot::boundedLogs(c.lines, 60);
        EXPECT_EQ(bounded, c.expected) << c.name;
        // The total may exceed kMaximumLogBytes by the two bytes of the enclosing brackets, so the
        // bound covers the lines, their quotes and the commas.
        EXPECT_LE(encodedSize(bounded), LocalHostControlSnapshot::kMaximumLogBytes + 2) << c.name;
    }
}

// The flood that used to make every status answer 23.6 MB: 200 pieces of 64 KiB of NUL bytes.
TEST(LocalHostControlSnapshotTest, AFloodOfControlBytesKeepsTheEncodedAnswerSmall) {
    LocalHostControlSnapshot snapshot = sampleSnapshot();
    // 200 lines of 64 KiB each. Every line is cut to the per-line limit, and the 60-line cap and
    // the byte total trim the rest.
    snapshot.recentLogs = LocalHostControlSnapshot::boundedLogs(repeated(200, std::string(64 * 1024, '\0')), 60);
    // The log must still hold something, so a bound that dropped every line cannot pass.
    ASSERT_FALSE(snapshot.recentLogs.empty());
    const nlohmann::ordered_json json = snapshot;
    // Everything besides the log fits in 512 bytes, so the whole status answer stays close to the
    // log bound.
    EXPECT_LE(json.dump().size(), LocalHostControlSnapshot::kMaximumLogBytes + 512);
}

}  // namespace
}  // namespace vintrel
