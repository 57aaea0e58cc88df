#include "core/connectivity/LocalHostControlSnapshot.h"

namespace vintrel {

void to_json(nlohmann::ordered_json& json, const LocalHostControlSnapshot& snapshot) {
    json = nlohmann::ordered_json{{"state", snapshot.state},
                                  {"stateLabel", snapshot.stateLabel},
                                  {"paired", snapshot.paired},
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
    snapshot.paused = json.at("paused").get<bool>();
    snapshot.canStart = json.at("canStart").get<bool>();
    snapshot.canTogglePause = json.at("canTogglePause").get<bool>();
    snapshot.activePauseReasons = json.at("activePauseReasons").get<std::vector<std::string>>();
    snapshot.recentLogs = json.at("recentLogs").get<std::vector<std::string>>();
    snapshot.benchmark.reset();
    if (const auto found = json.find("benchmark"); found != json.end() && !found->is_null()) {
        snapshot.benchmark = LocalHostBenchmarkSnapshot::fromJson(nlohmann::json(*found));
    }
}

}  // namespace vintrel
