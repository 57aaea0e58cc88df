#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/hosting/AgentConfiguration.h"

namespace vintrel::test {

// The configuration the window's automation starts: the fake agent talking every 100 ms, writing
// its report to reportTemplate ("{pid}" for its process id) and, asked to stop, draining until the
// file drainEnd exists.
AgentConfiguration talkingAgentConfiguration(const std::string& reportTemplate, const std::filesystem::path& drainEnd);

// How many agents started with talkingAgentConfiguration in folder have written their report.
std::size_t agentReportCount(const std::filesystem::path& folder);

// The lines of a text file; none when it is missing.
std::vector<std::string> fileLines(const std::filesystem::path& file);

// What the automation of the application's window (programs/e2e-automation.cpp) wrote into its
// folder: the steps done, and the statuses the main window showed at each launch.
class AutomationLog {
public:
    explicit AutomationLog(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Whether the step has been done at some launch.
    bool stepDone(const std::string& step) const;
    // The last step written ("done: quit", "stuck: ...").
    std::string lastStep() const;
    // How often the application has started.
    std::size_t launches() const;
    // The statuses the last launch showed, in order.
    std::vector<std::string> statesOfLastLaunch() const;
    // Whether the application has started launches times and the last launch has shown status.
    bool launchShowed(std::size_t launches, const std::string& status) const;
    // Whether the last launch showed "Draining" and, right after it, "Offline".
    bool lastLaunchShowedDrainingThenOffline() const;

private:
    std::filesystem::path folder_;
};

}  // namespace vintrel::test
