/*
 * Builds each kind of request the browser page can make as a LocalHostControlAction, and maps an
 * action's result to and from JSON. Each factory sets the kind plus only the field that kind uses;
 * the other fields stay empty.
 */
#include "core/connectivity/LocalHostControlAction.h"

#include <utility>

namespace vintrel {

LocalHostControlAction LocalHostControlAction::pair(std::string code) {
    LocalHostControlAction action;
    action.kind = Kind::pair;
    action.pairingCode = std::move(code);
    return action;
}

LocalHostControlAction LocalHostControlAction::rerunBenchmarks(std::optional<std::vector<std::string>> testIDs) {
    LocalHostControlAction action;
    action.kind = Kind::rerunBenchmarks;
    action.testIDs = std::move(testIDs);
    return action;
}

LocalHostControlAction LocalHostControlAction::start() {
    // Aggregate order is kind, pairingCode, testIDs, so start, togglePause and stop carry an empty
    // code and no test list, and two actions of the same kind compare equal.
    return LocalHostControlAction{Kind::start, {}, {}};
}

LocalHostControlAction LocalHostControlAction::togglePause() {
    return LocalHostControlAction{Kind::togglePause, {}, {}};
}

LocalHostControlAction LocalHostControlAction::stop() {
    return LocalHostControlAction{Kind::stop, {}, {}};
}

void to_json(nlohmann::ordered_json& json, const LocalHostControlActionResult& result) {
    json = nlohmann::ordered_json{{"ok", result.ok}, {"message", result.message}};
}

void from_json(const nlohmann::ordered_json& json, LocalHostControlActionResult& result) {
    // at() throws when a key is missing and get<>() throws when the type differs, so {"ok":"yes"}
    // or a body without "message" is rejected.
    result.ok = json.at("ok").get<bool>();
    result.message = json.at("message").get<std::string>();
}

}  // namespace vintrel
