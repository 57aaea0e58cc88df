#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hosting/LocalHostBenchmarkSnapshot.h"

namespace vintrel {

// The host's status as the browser page shows it; the host app fills it in on every status request.
struct LocalHostControlSnapshot {
    std::string state;       // machine name; the page tests "online", "stopped"
    std::string stateLabel;  // the state as the operator reads it
    bool paired = false;     // a device token is stored
    bool paused = false;
    bool canStart = false;
    bool canTogglePause = false;
    std::vector<std::string> activePauseReasons;          // automatic pause reasons in force
    std::vector<std::string> recentLogs;                  // newest agent log lines, oldest first
    std::optional<LocalHostBenchmarkSnapshot> benchmark;  // key left out of the JSON when absent

    friend bool operator==(const LocalHostControlSnapshot&, const LocalHostControlSnapshot&) = default;
};

// JSON with the keys in field order; "benchmark" is omitted (never null) when absent.
// Decoding requires every key except "benchmark".
void to_json(nlohmann::ordered_json& json, const LocalHostControlSnapshot& snapshot);
void from_json(const nlohmann::ordered_json& json, LocalHostControlSnapshot& snapshot);

}  // namespace vintrel
