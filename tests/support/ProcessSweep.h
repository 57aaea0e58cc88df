#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vintrel::test {

// The live processes (zombies left out) whose command line holds argument as one of its words,
// counted from /proc: how tests see how many agents of one home run, whoever their parent is.
std::vector<pid_t> liveProcessesWithArgument(const std::string& argument);

// Ends each process of a census (SIGKILL); for clean-up after a failed assertion.
void killAll(const std::vector<pid_t>& processes);

// Kills, when it goes out of scope, every live process whose command line holds argument, so that a
// test that starts agents leaves none behind whatever assertion failed.
class ProcessSweep {
public:
    explicit ProcessSweep(std::string argument) : argument_(std::move(argument)) {}
    ~ProcessSweep() { killAll(liveProcessesWithArgument(argument_)); }
    ProcessSweep(const ProcessSweep&) = delete;
    ProcessSweep& operator=(const ProcessSweep&) = delete;

private:
    std::string argument_;
};

}  // namespace vintrel::test
