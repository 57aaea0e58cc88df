/*
 * Turns an AgentSupervisor's state into the HostStatus value shown to the operator: its phase, the
 * failure message, the sorted wording of the active pause causes, the thermal row, the compute
 * budget caption and whether the user is active. Every call reads the supervisor afresh.
 */
#include "app/SupervisorStatus.h"

#include <algorithm>

namespace vintrel {

HostPhase hostPhase(const AgentSupervisor::State& state) {
    using Case = AgentSupervisor::State::Case;
    // Each supervisor case maps to the phase of the same name.
    switch (state.value) {
        case Case::stopped: return HostPhase::stopped;
        case Case::starting: return HostPhase::starting;
        case Case::online: return HostPhase::online;
        case Case::paused: return HostPhase::paused;
        case Case::draining: return HostPhase::draining;
        case Case::failed: return HostPhase::failed;
    }
    // Reached only by a value outside the listed cases, which then reads as stopped.
    return HostPhase::stopped;
}

std::vector<std::string> pauseCauseWords(const AgentSupervisor& supervisor) {
    std::vector<std::string> words;
    for (auto cause : supervisor.activePauseCauses()) {
        words.push_back(wording(cause));
    }
    // Sorted, so the order of the words does not depend on the order in which the supervisor lists
    // the causes.
    std::sort(words.begin(), words.end());
    return words;
}

HostStatus hostStatus(const AgentSupervisor& supervisor) {
    HostStatus status;
    status.phase = hostPhase(supervisor.state());
    status.failureMessage = supervisor.state().message;
    status.pauseCauseWords = pauseCauseWords(supervisor);
    status.thermal = thermalRowModel(supervisor.thermalPressureLevel());
    if (const auto& budget = supervisor.lastResolvedComputeBudget()) {
        // Set only once a compute budget has been resolved; before that the caption keeps
        // HostStatus's default.
        status.computeBudgetCaption = computeBudgetCaption(*budget);
    }
    status.userActive = supervisor.isUserActivelyUsingMac();
    return status;
}

}  // namespace vintrel
