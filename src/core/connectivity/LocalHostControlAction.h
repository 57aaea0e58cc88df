#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// What the browser page asks the host to do.
struct LocalHostControlAction {
    enum class Kind { pair, rerunBenchmarks, start, togglePause, stop };

    Kind kind = Kind::start;
    std::string pairingCode;                          // pair: the code exactly as received
    std::optional<std::vector<std::string>> testIDs;  // rerunBenchmarks: nothing lets the agent choose

    static LocalHostControlAction pair(std::string code);
    static LocalHostControlAction rerunBenchmarks(std::optional<std::vector<std::string>> testIDs);
    static LocalHostControlAction start();
    static LocalHostControlAction togglePause();
    static LocalHostControlAction stop();

    friend bool operator==(const LocalHostControlAction&, const LocalHostControlAction&) = default;
};

// The outcome of an action as the page shows it; every action answers HTTP 200 with one of these.
struct LocalHostControlActionResult {
    bool ok = false;
    std::string message;

    friend bool operator==(const LocalHostControlActionResult&, const LocalHostControlActionResult&) = default;
};

// JSON {"ok":..,"message":..} in this key order; decoding requires both keys.
void to_json(nlohmann::ordered_json& json, const LocalHostControlActionResult& result);
void from_json(const nlohmann::ordered_json& json, LocalHostControlActionResult& result);

}  // namespace vintrel
