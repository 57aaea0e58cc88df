#include "support/ProcessCensus.h"

#include <algorithm>
#include <chrono>

#include "support/ProcessSweep.h"

namespace vintrel::test {

ProcessCensus::ProcessCensus(std::string argument) : argument_(std::move(argument)) {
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
    const auto now = liveProcessesWithArgument(argument_);
    std::lock_guard lock(mutex_);
    mostAlive_ = std::max(mostAlive_, now.size());
    for (const pid_t pid : now) {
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

std::vector<pid_t> ProcessCensus::alive() const { return liveProcessesWithArgument(argument_); }

}  // namespace vintrel::test
