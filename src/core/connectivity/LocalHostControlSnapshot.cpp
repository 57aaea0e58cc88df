/*
 * Bounds agent log lines for the status page and converts the snapshot to and from JSON.
 * boundedLogs walks the lines newest first and passes each through shortened, which adds up each
 * byte's encoded size with encodedLength and cuts an over-long line between characters, adding an
 * ellipsis. A running total then decides how many lines fit. to_json and from_json map the fields
 * by key, filling in defaults for a missing keyring and a missing or null benchmark.
 */
#include "core/connectivity/LocalHostControlSnapshot.h"

#include <iterator>
#include <string_view>

namespace vintrel {

namespace {

// Three UTF-8 bytes, each encoded as one byte, so the ellipsis adds three to an encoded size.
constexpr std::string_view kEllipsis = "\u2026";

// Bytes the JSON encoder writes for one byte of text: "\"" and "\\" and the short escapes take
// two, other control bytes six ("\u0000"), everything else one.
std::size_t encodedLength(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
}

// Matches bytes of the form 10xxxxxx, the inner bytes of a multi-byte UTF-8 character; cutting
// before one would split the character.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The line, or its longest prefix of whole characters that fits with the ellipsis; encoded size in
// size (quotes and separator not counted).
std::string shortened(const std::string& line, std::size_t& size) {
    size = 0;
    std::size_t end = 0;
    std::size_t fitting = 0;  // prefix length that still leaves room for the ellipsis
    for (; end < line.size(); ++end) {
        const std::size_t next = size + encodedLength(line[end]);
        // Stops at the first byte that would pass the line limit; when no byte does, the whole
        // line is returned unchanged.
        if (next > LocalHostControlSnapshot::kMaximumLogLineBytes) break;
        size = next;
        // With the 2048 limit, a 3000-byte plain line breaks at end 2048 with fitting 2045, so the
        // cut keeps 2045 bytes plus the ellipsis, exactly 2048.
        if (size + kEllipsis.size() <= LocalHostControlSnapshot::kMaximumLogLineBytes) fitting = end + 1;
    }
    if (end == line.size()) return line;
    while (fitting > 0 && isContinuationByte(line[fitting])) --fitting;
    std::string cut = line.substr(0, fitting);
    cut += kEllipsis;
    // Recounted because backing off may have dropped bytes.
    size = 0;
    for (char c : cut) size += encodedLength(c);
    return cut;
}

}  // namespace

std::vector<std::string> LocalHostControlSnapshot::boundedLogs(const std::deque<std::string>& lines,
                                                               std::size_t maximumLines) {
    std::vector<std::string> newestFirst;
    std::size_t total = 0;
    for (auto line = lines.rbegin(); line != lines.rend() && newestFirst.size() < maximumLines; ++line) {
        std::size_t size = 0;
        std::string kept = shortened(*line, size);
        size += 3;  // the quotes and the comma
        // The emptiness test admits the newest line even when it alone exceeds the total.
        if (!newestFirst.empty() && total + size > kMaximumLogBytes) break;
        total += size;
        newestFirst.push_back(std::move(kept));
    }
    // Moves the newest-first lines out in reverse, giving oldest first.
    return {std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend())};
}

void to_json(nlohmann::ordered_json& json, const LocalHostControlSnapshot& snapshot) {
    // ordered_json keeps insertion order, so "keyring" follows "paired" on the wire.
    json = nlohmann::ordered_json{{"state", snapshot.state},
                                  {"stateLabel", snapshot.stateLabel},
                                  {"paired", snapshot.paired},
                                  {"keyring", std::string(keyringStateName(snapshot.keyring))},
                                  {"paused", snapshot.paused},
                                  {"canStart", snapshot.canStart},
                                  {"canTogglePause", snapshot.canTogglePause},
                                  {"activePauseReasons", snapshot.activePauseReasons},
                                  {"recentLogs", snapshot.recentLogs}};
    if (snapshot.benchmark) json["benchmark"] = snapshot.benchmark->toJson();
}

void from_json(const nlohmann::ordered_json& json, LocalHostControlSnapshot& snapshot) {
    snapshot.state = json.at("state").get<std::string>();
    snapshot.stateLabel = json.at("stateLabel").get<std::string>();
    snapshot.paired = json.at("paired").get<bool>();
    // The fallback when the key is missing.
    snapshot.keyring = snapshot.paired ? KeyringState::paired : KeyringState::notPaired;
    if (const auto found = json.find("keyring"); found != json.end()) {
        snapshot.keyring = keyringStateNamed(found->get<std::string>()).value_or(KeyringState::unreadable);
    }
    snapshot.paused = json.at("paused").get<bool>();
    snapshot.canStart = json.at("canStart").get<bool>();
    snapshot.canTogglePause = json.at("canTogglePause").get<bool>();
    snapshot.activePauseReasons = json.at("activePauseReasons").get<std::vector<std::string>>();
    snapshot.recentLogs = json.at("recentLogs").get<std::vector<std::string>>();
    // Reset first so a reused snapshot keeps no earlier benchmark; a null value counts as absent.
    snapshot.benchmark.reset();
    if (const auto found = json.find("benchmark"); found != json.end() && !found->is_null()) {
        snapshot.benchmark = LocalHostBenchmarkSnapshot::fromJson(nlohmann::json(*found));
    }
}

}  // namespace vintrel
