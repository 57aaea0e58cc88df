/*
 * Checks three server rules that need no running server: how a benchmark rerun body is read into a
 * BenchmarkRerunBody, how constantTimeEqual compares two byte strings, and what the built-in
 * control page contains. The page tests read localHostControlPage() as text. They look for the
 * values substituted into it (the dashboard link, the two wait constants and one JSON entry per
 * keyring state) and check that no placeholder marker is left behind.
 */
#include "core/connectivity/LocalHostControlServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "BuildSettings.h"
#include "core/connectivity/KeyringState.h"
#include "core/connectivity/LocalHostControlPage.h"

namespace vintrel {
namespace {

using Body = LocalHostControlServer::BenchmarkRerunBody;
using Kind = Body::Kind;

// Builds a tests list of count ids named t0 upward, with a comma before each id after the first.
// idsJSON(2) gives {"tests":["t0","t1"]}.
std::string idsJSON(std::size_t count) {
    std::string json = R"({"tests":[)";
    for (std::size_t i = 0; i < count; ++i) json += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    return json + "]}";
}

TEST(LocalHostControlServerRulesTest, ReadsBenchmarkRerunBodies) {
    struct Case {
        std::string body;
        Body expected;
    };
    const std::string forty(40, 'a');
    // The table's rules: no body, an empty object, an empty or null list, and unknown keys all
    // mean every test. A list keeps its order and its duplicates, and 16 ids are accepted while 17
    // are not. An id of 40 bytes passes and one of 41 fails, and so does an empty id. The accepted
    // ids use lowercase letters, digits and underscores; an uppercase letter, hyphen, space,
    // newline or non-string entry makes the body invalid.
    const Case cases[] = {
        {"", {Kind::all, {}}},
        {"{}", {Kind::all, {}}},
        {R"({"tests":[]})", {Kind::all, {}}},
        {R"({"tests":null})", {Kind::all, {}}},
        {R"( {"other":1} )", {Kind::all, {}}},
        {R"({"tests":["ffmpeg_stitch","scratch_disk","ffmpeg_stitch"]})",
         {Kind::selected, {"ffmpeg_stitch", "scratch_disk", "ffmpeg_stitch"}}},
        {R"({"tests":[")" + forty + R"("]})", {Kind::selected, {forty}}},
        {R"({"tests":["q9_runtime","x2"]})", {Kind::selected, {"q9_runtime", "x2"}}},
        {idsJSON(16),
         {Kind::selected,
          {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12", "t13", "t14", "t15"}}},
        {idsJSON(17), {Kind::invalid, {}}},
        {R"({"tests":[")" + forty + R"(a"]})", {Kind::invalid, {}}},
        {R"({"tests":[""]})", {Kind::invalid, {}}},
        {R"({"tests":["Scratch_disk"]})", {Kind::invalid, {}}},
        {R"({"tests":["scratch-disk"]})", {Kind::invalid, {}}},
        {R"({"tests":["scratch disk"]})", {Kind::invalid, {}}},
        {R"({"tests":["ok\n"]})", {Kind::invalid, {}}},
        {R"({"tests":["ok",5]})", {Kind::invalid, {}}},
        {R"({"tests":"scratch_disk"})", {Kind::invalid, {}}},
        {R"({"tests":{}})", {Kind::invalid, {}}},
        {"[]", {Kind::invalid, {}}},
        {"null", {Kind::invalid, {}}},
        {"not json", {Kind::invalid, {}}},
        {R"({"tests":[)", {Kind::invalid, {}}},
        {"{}" + std::string(8191, ' '), {Kind::invalid, {}}},
    };
    for (const auto& c : cases) {
        // The message shows only the first 80 bytes, since one body is over 8 KiB.
        EXPECT_EQ(LocalHostControlServer::parseBenchmarkRerunBody(c.body), c.expected) << c.body.substr(0, 80);
    }
    // "{}" with 8190 spaces is 8192 bytes and reads as all tests, while the table's 8191 spaces
    // (8193 bytes) is invalid. The size limit therefore applies to the raw body, whitespace
    // included.
    EXPECT_EQ(LocalHostControlServer::parseBenchmarkRerunBody("{}" + std::string(8190, ' ')).kind, Kind::all);
}

TEST(LocalHostControlServerRulesTest, ConstantTimeEqualComparesWholeSequences) {
    const std::string token(43, 'k');
    EXPECT_TRUE(LocalHostControlServer::constantTimeEqual(token, token));
    EXPECT_TRUE(LocalHostControlServer::constantTimeEqual("", ""));
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(token, ""));
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual("", token));
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(token, token + "x"));
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(token + "x", token));
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(token, token.substr(1)));
    // A shorter text padded with what reads as byte 0 must still differ by its length.
    EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(std::string("ab\0", 3), "ab"));
    // Changing the first, a middle and the last of the 43 bytes catches a comparison that stops
    // early or skips either end.
    for (std::size_t at : {std::size_t{0}, std::size_t{21}, std::size_t{42}}) {
        std::string changed = token;
        changed[at] = 'j';
        EXPECT_FALSE(LocalHostControlServer::constantTimeEqual(token, changed)) << at;
    }
}

TEST(LocalHostControlServerRulesTest, PageIsSelfContainedAndLinksTheProviderDashboard) {
    const auto& page = localHostControlPage();
    EXPECT_TRUE(page.starts_with("<!doctype html>"));
    EXPECT_NE(page.find("<title>Vintrel Host</title>"), std::string::npos);
    // build::kProviderDashboardURL must appear as an exact double-quoted href, and the next line
    // checks that its placeholder is gone.
    EXPECT_NE(page.find(std::string("href=\"") + build::kProviderDashboardURL + "\""), std::string::npos);
    EXPECT_EQ(page.find("@DASHBOARD"), std::string::npos);
    // Nothing is loaded from anywhere: no external scripts, styles, images or frames.
    for (const char* forbidden : {"<script src", "<link", "<img", "<iframe", "url(", "@import", "innerHTML"}) {
        EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
    }
    for (const char* id :
         {"dot", "status", "detail", "start", "pause", "stop", "refresh", "pairCode", "pair", "benchmarkCard",
          "benchmarkSummary", "benchmarkCaption", "benchmarkTests", "rerunFailed", "rerunAll", "logs", "pollNote"}) {
        // Each element is looked for as the exact text id="name", so single quotes or spacing
        // inside the attribute would fail here.
        EXPECT_NE(page.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    }
}

// The page's waits come from here, so the page cannot give up on an action while the server still
// waits for the host's answer.
TEST(LocalHostControlServerRulesTest, PageWaitsAsLongAsTheHostSide) {
    const auto& page = localHostControlPage();
    // No "_WAIT_MS@" marker remains, so both wait placeholders were replaced.
    EXPECT_EQ(page.find("_WAIT_MS@"), std::string::npos);
    // The script constant must equal the C++ duration's count(); a wait whose count() were 5000
    // would have to appear as "const statusWait = 5000;".
    EXPECT_NE(page.find("const statusWait = " + std::to_string(kLocalHostControlPageStatusWait.count()) + ";"),
              std::string::npos);
    EXPECT_NE(page.find("const actionWait = " + std::to_string(kLocalHostControlPageActionWait.count()) + ";"),
              std::string::npos);
}

// The page says of the pairing what the dashboard and the settings say: the script carries every
// keyring state's sentence under the state's name in the status.
TEST(LocalHostControlServerRulesTest, PageCarriesTheSentenceOfEveryKeyringState) {
    const auto& page = localHostControlPage();
    EXPECT_EQ(page.find("@KEYRING_SENTENCES@"), std::string::npos);
    for (const KeyringState state : kKeyringStates) {
        // Name and sentence are each JSON-encoded and joined by a colon with no space, in the form
        // "name":"sentence" that an object literal in the script would hold.
        const std::string entry = nlohmann::json(std::string(keyringStateName(state))).dump() + ":" +
                                  nlohmann::json(keyringStateSentence(state)).dump();
        EXPECT_NE(page.find(entry), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace vintrel
