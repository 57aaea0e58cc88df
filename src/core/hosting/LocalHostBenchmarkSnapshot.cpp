/*
 * Turns the supervisor's optional benchmark state into the page's flat benchmark block, and moves
 * that block to and from JSON. The constructor takes every text from HostBenchmarkPresentation, so
 * an absent state still yields a complete block with phase "none". toJson and fromJson mirror each
 * other key for key, so a block written by toJson reads back equal under the defaulted operator==.
 */
#include "core/hosting/LocalHostBenchmarkSnapshot.h"

#include "core/hosting/HostBenchmarkPresentation.h"

namespace vintrel {

LocalHostBenchmarkSnapshot::LocalHostBenchmarkSnapshot(const std::optional<HostBenchmarkState>& state,
                                                       bool hostRunning)
    : summary(HostBenchmarkPresentation::summaryLine(state)),
      phase(state ? rawValue(state->phase) : "none"),
      caption(HostBenchmarkPresentation::reportCaption(state)),
      failedTests(HostBenchmarkPresentation::failedTestIDs(state)),
      canRerun(hostRunning) {
    for (const auto& row : HostBenchmarkPresentation::rows(state)) {
        // Each row keeps both the status's raw value and its human label, so the page can style by
        // one and show the other.
        tests.push_back({row.id, row.label, rawValue(row.status), label(row.status), row.detail});
    }
}

nlohmann::ordered_json LocalHostBenchmarkSnapshot::toJson() const {
    nlohmann::ordered_json object;
    object["summary"] = summary;
    object["phase"] = phase;
    if (caption) object["caption"] = *caption;
    object["tests"] = nlohmann::ordered_json::array();
    for (const auto& row : tests) {
        nlohmann::ordered_json entry;
        entry["id"] = row.id;
        entry["label"] = row.label;
        entry["status"] = row.status;
        entry["statusLabel"] = row.statusLabel;
        entry["detail"] = row.detail;
        object["tests"].push_back(std::move(entry));
    }
    object["failedTests"] = failedTests;
    object["canRerun"] = canRerun;
    return object;
}

LocalHostBenchmarkSnapshot LocalHostBenchmarkSnapshot::fromJson(const nlohmann::json& json) {
    LocalHostBenchmarkSnapshot snapshot;
    snapshot.summary = json.at("summary").get<std::string>();
    snapshot.phase = json.at("phase").get<std::string>();
    // A present "caption" key that holds null also reads as absent, so input that writes null ends
    // up the same as toJson's omission.
    if (const auto it = json.find("caption"); it != json.end() && !it->is_null()) {
        snapshot.caption = it->get<std::string>();
    }
    for (const auto& entry : json.at("tests")) {
        snapshot.tests.push_back({entry.at("id").get<std::string>(), entry.at("label").get<std::string>(),
                                  entry.at("status").get<std::string>(), entry.at("statusLabel").get<std::string>(),
                                  entry.at("detail").get<std::string>()});
    }
    snapshot.failedTests = json.at("failedTests").get<std::vector<std::string>>();
    snapshot.canRerun = json.at("canRerun").get<bool>();
    return snapshot;
}

}  // namespace vintrel
