#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connectivity/KeyringState.h"
#include "core/hosting/LocalHostBenchmarkSnapshot.h"

namespace vintrel {

// The host's status as the browser page shows it; the host app fills it in on every status request.
struct LocalHostControlSnapshot {
    std::string state;       // machine name; the page tests "online", "stopped"
    std::string stateLabel;  // the state as the operator reads it
    bool paired = false;     // a device token is stored (keyring is paired)
    bool paused = false;
    bool canStart = false;
    bool canTogglePause = false;
    std::vector<std::string> activePauseReasons;          // automatic pause reasons in force
    std::vector<std::string> recentLogs;                  // newest agent log lines, oldest first
    std::optional<LocalHostBenchmarkSnapshot> benchmark;  // key left out of the JSON when absent
    // What the keyring said; the page tells a locked or silent keyring from one without the item.
    // Last, so that the designed fields keep their places; its JSON key follows "paired".
    KeyringState keyring = KeyringState::reading;

    // What the page's log may take once encoded as JSON text, in all and per line. Agent output is
    // arbitrary bytes: a control byte grows six-fold when encoded, and a line can be 64 KiB long.
    static constexpr std::size_t kMaximumLogBytes = 32 * 1024;
    static constexpr std::size_t kMaximumLogLineBytes = 2 * 1024;

    // The newest of lines, oldest first: at most maximumLines of them, each shortened to
    // kMaximumLogLineBytes encoded (cut between characters, ending in "…"), and only as many as
    // fit kMaximumLogBytes encoded together. The newest line is always there.
    static std::vector<std::string> boundedLogs(const std::deque<std::string>& lines, std::size_t maximumLines);

    friend bool operator==(const LocalHostControlSnapshot&, const LocalHostControlSnapshot&) = default;
};

// JSON with the keys in field order; "keyring" is the state's name; "benchmark" is omitted (never
// null) when absent. Decoding requires every key except "keyring" (absent: "paired" or "notPaired"
// as paired says; an unknown name: unreadable) and "benchmark".
void to_json(nlohmann::ordered_json& json, const LocalHostControlSnapshot& snapshot);
void from_json(const nlohmann::ordered_json& json, LocalHostControlSnapshot& snapshot);

}  // namespace vintrel
