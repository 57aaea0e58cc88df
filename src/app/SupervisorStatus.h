#pragma once

#include "app/HostStatusPresentation.h"
#include "core/hosting/AgentSupervisor.h"

namespace vintrel {

// The lifecycle case as the views distinguish it.
HostPhase hostPhase(const AgentSupervisor::State& state);

// What the panel and the dashboard show of the supervisor's published state, read in one turn.
HostStatus hostStatus(const AgentSupervisor& supervisor);

// The supervisor's automatic pause causes in words, sorted ("battery power", "thermal pressure").
std::vector<std::string> pauseCauseWords(const AgentSupervisor& supervisor);

}  // namespace vintrel
