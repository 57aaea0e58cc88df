/*
 * Tests AgentLogRing, which turns raw agent output into stored lines. Output is split at line
 * feeds, and text after the last line feed is held back until more output or flushOutput completes
 * it. Bytes that are not valid UTF-8 are replaced, and device tokens plus the token set by
 * setTokenInUse are redacted. The ring keeps only the newest capacity lines, and an overlong
 * partial line is cut at maximumPartialLine. appendOutput returns true when a finished line begins
 * with the benchmark word.
 */
#include "core/hosting/AgentLogRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace vintrel {
namespace {

// Copies the ring's lines into a vector so EXPECT_EQ compares and prints the whole sequence at
// once.
std::vector<std::string> linesOf(const AgentLogRing& ring) { return {ring.lines().begin(), ring.lines().end()}; }

TEST(AgentLogRingTest, KeepsTheNewest200Lines) {
    AgentLogRing ring;
    std::string text;
    // Every line ends in "\n", so nothing is held back and all 250 are stored by the single
    // append.
    for (int i = 0; i < 250; ++i) text += "line " + std::to_string(i) + "\n";
    ring.appendOutput(text);
    ASSERT_EQ(ring.lines().size(), 200u);
    EXPECT_EQ(ring.lines().front(), "line 50");
    EXPECT_EQ(ring.lines().back(), "line 249");
    // Events share the ring with output lines and count against the same limit.
    ring.appendEvent("event");
    EXPECT_EQ(ring.lines().size(), 200u);
    EXPECT_EQ(ring.lines().front(), "line 51");
}

// Only the size of heldBack is compared, since the ring exposes the held-back text only through
// heldBackSize.
struct SplitCase {
    const char* output;
    std::vector<std::string> lines;
    const char* heldBack;
};

TEST(AgentLogRingTest, SplitsAtLineFeedsDroppingEmptyLinesAndTheCarriageReturnBeforeThem) {
    // A "\r" is dropped only right before "\n": in "a\rb\nc" the inner one stays and "c" is held
    // back. Lines that are empty after splitting are never stored.
    const SplitCase cases[] = {
        {"a\n\nb\n", {"a", "b"}, ""},
        {"a\r\nb\r\n\r\n", {"a", "b"}, ""},
        {"a\rb\nc", {"a\rb"}, "c"},
        {"no line feed", {}, "no line feed"},
        {"\n\n\n", {}, ""},
        {"bad \xFF\xC3 bytes\n", {"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"}, ""},
    };
    for (const auto& c : cases) {
        AgentLogRing ring;
        ring.appendOutput(c.output);
        EXPECT_EQ(linesOf(ring), c.lines) << c.output;
        EXPECT_EQ(ring.heldBackSize(), std::string_view(c.heldBack).size()) << c.output;
    }
}

// What reaches the ring through agent output is valid UTF-8 with tokens redacted, whatever the line
// holds; ordinary ASCII lines are stored as they are.
TEST(AgentLogRingTest, StoredOutputIsValidUtf8WithTokensRedacted) {
    // The sequence stored in place of bytes that are not valid UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // Per the expected strings, a refused sequence gives one replacement per byte, while a
    // sequence cut short at the line's end gives one for the whole fragment. The last two cases
    // show that the token in use is redacted to the device-token form even without the prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii line longer than eight bytes", "plain ascii line longer than eight bytes"},
        {"smile \xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC", "smile \xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC"},
        {"overlong \xC0\xAF", "overlong " + replacement + replacement},
        {"surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + replacement},
        {"above the last \xF4\x90\x80\x80", "above the last " + replacement + replacement + replacement + replacement},
        {"abcdefghijklmnop cut short \xE2\x82", "abcdefghijklmnop cut short " + replacement},
        {"abcdefgh\x80" "abcdefgh", "abcdefgh" + replacement + "abcdefgh"},
        {"held token secret.token+1 here", "held token vt_device_[redacted] here"},
        {"bad \xFF then vt_device_Ab9", "bad " + replacement + " then vt_device_[redacted]"},
    };
    for (const auto& [line, stored] : cases) {
        AgentLogRing ring;
        ring.setTokenInUse("secret.token+1");  // a token without the usual prefix: only the exact match finds it
        // The line feed makes each case one finished line, so nothing is left held back.
        ring.appendOutput(line + "\n");
        EXPECT_EQ(linesOf(ring), std::vector<std::string>{stored}) << line;
    }
}

// A full ring reuses the storage of the lines it drops: a short line after a long one is stored
// whole and alone, with nothing of the line whose place it took.
TEST(AgentLogRingTest, LinesTakingTheirPlaceInAFullRingKeepNothingOfTheOldOnes) {
    AgentLogRing ring;
    // Fills the ring with long lines so that each later line takes the place of one of them.
    for (std::size_t i = 0; i < AgentLogRing::capacity; ++i) ring.appendOutput(std::string(1000, 'x') + "\n");
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < AgentLogRing::capacity; ++i) {
        expected.push_back("short " + std::to_string(i));
        // Odd steps write a token line, whose stored form is the redacted text set just below.
        ring.appendOutput(i % 2 == 0 ? expected.back() + "\n" : "vt_device_Z" + std::to_string(i) + "\n");
        if (i % 2 == 1) expected.back() = "vt_device_[redacted]";
    }
    EXPECT_EQ(linesOf(ring), expected);
    // storedCount reaches twice the capacity, so it counts every line stored, including the
    // dropped ones.
    EXPECT_EQ(ring.storedCount(), 2 * AgentLogRing::capacity);
}

// The event is stored at once, ahead of the output line it interrupts. "\xA9" then completes the
// held-back character and the line. "last words\r" waits for flushOutput, which stores it without
// the "\r".
TEST(AgentLogRingTest, HeldBackTextJoinsTheNextOutputAndIsStoredAtTheExit) {
    AgentLogRing ring;
    ring.appendOutput("caf\xC3");  // a character split across two reads stays whole
    ring.appendEvent("Paused by the operator");
    ring.appendOutput("\xA9 open\nlast words\r");
    EXPECT_EQ(linesOf(ring), (std::vector<std::string>{"Paused by the operator", "caf\xC3\xA9 open"}));
    EXPECT_FALSE(ring.flushOutput());
    EXPECT_EQ(ring.lines().back(), "last words");
    EXPECT_EQ(ring.heldBackSize(), 0u);
}

// The case table relies on token characters that allow letters, digits, "_" and "-" but end at
// "/". A prefix with nothing after it is left alone. The token in use is matched whole, "." and
// "+" included, and a repeated prefix folds into one redaction.
TEST(AgentLogRingTest, RedactsDeviceTokensAndTheTokenInUse) {
    AgentLogRing ring;
    ring.setTokenInUse("vt_device_abc.def+ghi");
    const std::pair<const char*, const char*> cases[] = {
        {"token vt_device_Ab9_-x/rest ok", "token vt_device_[redacted]/rest ok"},
        {"two vt_device_a and xvt_device_b-", "two vt_device_[redacted] and xvt_device_[redacted]"},
        {"prefix alone vt_device_ stays", "prefix alone vt_device_ stays"},
        {"in use: vt_device_abc.def+ghi.", "in use: vt_device_[redacted]."},
        {"vt_device_vt_device_abc", "vt_device_[redacted]"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ring.redacted(input), expected) << input;
}

// Only a line starting with "Benchmark" plus further text triggers a reload. Matching is
// case-sensitive, and a lowercase start, a longer word, the word alone or leading spaces do not
// trigger it. Held-back text triggers nothing until its line is finished, and events can trigger
// too.
TEST(AgentLogRingTest, OnlyLinesBeginningWithTheBenchmarkWordTriggerAReload) {
    const std::pair<const char*, bool> cases[] = {
        {"Benchmark started\n", true},     {"noise\nBenchmark finished: 2 tests\nmore\n", true},
        {"benchmark started\n", false},    {"Benchmarks done\n", false},
        {"Benchmark\n", false},            {"  Benchmark started\n", false},
        {"Benchmark held back", false},
    };
    for (const auto& [output, reloads] : cases) {
        AgentLogRing ring;
        EXPECT_EQ(ring.appendOutput(output), reloads) << output;
    }
    AgentLogRing ring;
    ring.appendOutput("Benchmark fini");
    EXPECT_TRUE(ring.appendOutput("shed\n"));
    EXPECT_TRUE(ring.appendEvent("Benchmark event"));
}

// Whatever the read boundaries, a token in the agent's output is only ever stored redacted.
TEST(AgentLogRingTest, ATokenSplitAcrossReadsNeverReachesTheRingAtAnySplitPoint) {
    // The prefix rule stops at ".", so only the exact match of the token in use covers ".Tail".
    const std::string token = "vt_device_Secr3t-Tok_en.Tail";  // ".Tail" only the exact match covers
    const std::string line = "agent got vt_device_Secr3t-Tok_en.Tail then vt_device_Other9 done\r\n";
    const std::vector<std::string> expected{"agent got vt_device_[redacted] then vt_device_[redacted] done"};
    // Each pair of split points gives three reads, some of them empty, so every place a token can
    // be cut is tried.
    for (std::size_t first = 0; first <= line.size(); ++first) {
        for (std::size_t second = first; second <= line.size(); ++second) {
            AgentLogRing ring;
            ring.setTokenInUse(token);
            for (const auto& piece : {line.substr(0, first), line.substr(first, second - first), line.substr(second)}) {
                ring.appendOutput(piece);
                // Checked after every read, not just at the end, so no fragment of a token is ever
                // stored even briefly.
                for (const auto& stored : ring.lines()) {
                    ASSERT_EQ(stored.find("Secr"), std::string::npos) << first << "," << second;
                    ASSERT_EQ(stored.find("Other"), std::string::npos) << first << "," << second;
                }
            }
            ASSERT_EQ(linesOf(ring), expected) << first << "," << second;
        }
    }
}

// A partial line over the cap is cut, but never inside a token.
TEST(AgentLogRingTest, AnOverlongPartialLineIsCutOutsideTokens) {
    const std::string token = "vt_device_Secr3t.Tail";
    // Offsets from 30 below to 2 above the cap put the token across the cut point, fed in
    // 4096-byte reads.
    for (std::size_t offset = AgentLogRing::maximumPartialLine - 30; offset <= AgentLogRing::maximumPartialLine + 2;
         ++offset) {
        AgentLogRing ring;
        ring.setTokenInUse(token);
        const std::string text = std::string(offset, 'x') + " " + token + " " + std::string(100, 'y');
        for (std::size_t at = 0; at < text.size(); at += 4096) ring.appendOutput(text.substr(at, 4096));
        // However the cut is placed, held-back text never exceeds the cap.
        EXPECT_LE(ring.heldBackSize(), AgentLogRing::maximumPartialLine);
        ring.flushOutput();
        std::string joined;
        for (const auto& stored : ring.lines()) {
            EXPECT_EQ(stored.find("Secr"), std::string::npos) << offset;
            EXPECT_EQ(stored.find("Tail"), std::string::npos) << offset;
            joined += stored;
        }
        EXPECT_NE(joined.find("vt_device_[redacted]"), std::string::npos) << offset;
    }
}

// The cut at the cap steps back to a character boundary: a character that straddles the cap is
// kept whole in the next line instead of turning into replacement characters on both sides.
TEST(AgentLogRingTest, AnOverlongPartialLineIsCutBetweenCharacters) {
    const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA5"};  // é € 🎥
    for (const std::string& character : characters) {
        // before is how many of the character's bytes fall before the cap. When it equals the
        // size, the character ends exactly at the cap.
        for (std::size_t before = 1; before <= character.size(); ++before) {
            AgentLogRing ring;
            const std::string text = std::string(AgentLogRing::maximumPartialLine - before, 'x') + character + "tail";
            ring.appendOutput(text);
            ring.flushOutput();
            std::string joined;
            for (const auto& stored : ring.lines()) {
                EXPECT_EQ(stored.find("\xEF\xBF\xBD"), std::string::npos) << before << " of " << character.size();
                joined += stored;
            }
            // The joined lines equal the input, so the cut adds no bytes and loses none.
            EXPECT_EQ(joined, text) << before << " of " << character.size();
        }
    }
}

}  // namespace
}  // namespace vintrel
