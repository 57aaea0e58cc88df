/*
 * A sampler thread, started by the constructor after one first sample, polls /proc every 50 ms for
 * agents matching the argument; each sample updates, under mutex_, the peak count and the
 * first-seen list that the accessors read. The destructor stops and joins the thread before
 * killing those still alive, so no sample runs during or after the kill.
 */
#include "support/ProcessCensus.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "core/platform/BundleLayout.h"
#include "support/ProcessSweep.h"

namespace vintrel::test {

// A keeper's command name is the first 15 bytes of the keeper's file name.
std::vector<pid_t> liveAgentsWithArgument(const std::string& argument) {
    auto found = liveProcessesWithArgument(argument);
    const std::string keeper = std::string(BundleLayout::agentKeeperName).substr(0, 15);
    std::erase_if(found, [&](pid_t pid) {
        std::string command;
        // A process that has gone by now yields an empty name and so stays in the list.
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), command);
        return command == keeper;
    });
    return found;
}


ProcessCensus::ProcessCensus(std::string argument) : argument_(std::move(argument)) {
    // The first sample is taken before the thread starts, so mostAlive and seen already reflect
    // the moment of construction.
    sample();
    sampler_ = std::thread([this] {
        while (!stopping_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

ProcessCensus::~ProcessCensus() {
    stopping_ = true;
    sampler_.join();
    killAll(alive());
}

void ProcessCensus::sample() {
    const auto now = liveAgentsWithArgument(argument_);
    std::lock_guard lock(mutex_);
    // The peak is taken only over samples: a process that lives between two samples 50 ms apart
    // may never be counted.
    mostAlive_ = std::max(mostAlive_, now.size());
    for (const pid_t pid : now) {
        // The linear search keeps first-appearance order, and a pid seen again in a later sample
        // is not added twice.
        if (std::find(seen_.begin(), seen_.end(), pid) == seen_.end()) seen_.push_back(pid);
    }
}

std::size_t ProcessCensus::mostAlive() const {
    std::lock_guard lock(mutex_);
    return mostAlive_;
}

std::vector<pid_t> ProcessCensus::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// alive reads /proc afresh instead of using the last sample.
std::vector<pid_t> ProcessCensus::alive() const { return liveAgentsWithArgument(argument_); }

}  // namespace vintrel::test
