/*
 * Reads what the window automation writes into its folder: automation.log holds "done: <step>"
 * lines, and states.log holds statuses split into launches by "-- launch" lines. Each query
 * rereads its file, so tests can poll these while the application is still writing. The same file
 * also builds the fake agent's configuration and counts its report files.
 */
#include "e2e/AutomationLog.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include "support/TestPaths.h"

namespace vintrel::test {

AgentConfiguration talkingAgentConfiguration(const std::string& reportTemplate, const std::filesystem::path& drainEnd) {
    AgentConfiguration agent;
    agent.controlPlaneURL = "https://control.vintrel.test";
    agent.executablePath = test::fixtureProgram("fake-agent").string();
    agent.arguments = {"--report", reportTemplate, "--talk", "100", "--drain-until", drainEnd.string()};
    agent.enabledServices = {"ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1"};
    agent.allocatedWorkStorageGB = 20;
    return agent;
}

std::size_t agentReportCount(const std::filesystem::path& folder) {
    std::size_t count = 0;
    // Counts every file named agent-report-*.json in folder, whichever agent wrote it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("agent-report-") && name.ends_with(".json")) ++count;
    }
    return count;
}

std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> result;
    // A missing file fails the first getline, so the result is empty.
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool AutomationLog::stepDone(const std::string& step) const {
    const auto steps = fileLines(folder_ / "automation.log");
    return std::find(steps.begin(), steps.end(), "done: " + step) != steps.end();
}

std::string AutomationLog::lastStep() const {
    const auto steps = fileLines(folder_ / "automation.log");
    return steps.empty() ? std::string() : steps.back();
}

std::size_t AutomationLog::launches() const {
    const auto all = fileLines(folder_ / "states.log");
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), "-- launch"));
}

std::vector<std::string> AutomationLog::statesOfLastLaunch() const {
    const auto all = fileLines(folder_ / "states.log");
    // base() of the reverse iterator points just past the last marker, so the marker itself is
    // left out. With no marker, rend().base() is begin and every line is returned; for lines "--
    // launch", "Idle", "-- launch", "Draining", the result is {"Draining"}.
    const auto launch = std::find(all.rbegin(), all.rend(), "-- launch");
    return std::vector<std::string>(launch.base(), all.end());
}

bool AutomationLog::launchShowed(std::size_t count, const std::string& status) const {
    const auto shown = statesOfLastLaunch();
    return launches() == count && std::find(shown.begin(), shown.end(), status) != shown.end();
}

bool AutomationLog::lastLaunchShowedDrainingThenOffline() const {
    const auto shown = statesOfLastLaunch();
    const auto draining = std::find(shown.begin(), shown.end(), "Draining");
    // Only the first "Draining" of the last launch is checked; the status right after it must be
    // "Offline".
    return draining != shown.end() && std::next(draining) != shown.end() && *std::next(draining) == "Offline";
}

}  // namespace vintrel::test
