#pragma once

#include <csignal>
#include <cstdint>

namespace vintrel::agent_keeper {

// What the agent keeper (src/keeper) and its starter (Process) agree on. The keeper is started as
//   vintrel-agent-keeper <grace in milliseconds> <program> [arguments...]
// in a session of its own, with standard output and error on the agent's output pipe and two pipes
// more at fixed descriptors. Plain values only: the keeper links nothing but the C library.

// The keeper writes Messages here: first launched (or notStarted), and once nothing the agent
// started runs any more, its ending (exited or killed).
constexpr int kStatusDescriptor = 3;
// The keeper reads here after launched, and reaps nothing before a byte or the end of the file
// arrives: until then the agent's id names the agent, so its starter can open a pidfd for it.
constexpr int kGoDescriptor = 4;
// Sent to the keeper: kill the agent and everything it started at once, without a grace.
constexpr int kKillAllSignal = SIGUSR1;

enum class MessageKind : std::int32_t {
    launched = 1,    // value: the agent's process id
    notStarted = 2,  // value: the errno of the failed fork or exec
    exited = 3,      // value: the agent's exit code
    killed = 4,      // value: the number of the signal that ended the agent
};

struct Message {
    MessageKind kind;
    std::int32_t value;
};

}  // namespace vintrel::agent_keeper
