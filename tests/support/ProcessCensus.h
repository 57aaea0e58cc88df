#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vintrel::test {

// The live processes whose command line holds argument, agent keepers left out (a keeper's
// command line holds its agent's).
std::vector<pid_t> liveAgentsWithArgument(const std::string& argument);

// Counts, every few milliseconds for its whole life, the live processes whose command line holds
// argument (from /proc, whoever their parent is), agent keepers left out (a keeper's command line
// holds its agent's): how many ran at the same time at most, and which were seen, in the order they
// appeared. Kills those still alive when it goes, so a failed
// assertion leaves none behind.
class ProcessCensus {
public:
    explicit ProcessCensus(std::string argument);
    ~ProcessCensus();
    ProcessCensus(const ProcessCensus&) = delete;
    ProcessCensus& operator=(const ProcessCensus&) = delete;

    // The most seen alive at one time so far.
    std::size_t mostAlive() const;
    // Every process seen so far, in the order it appeared.
    std::vector<pid_t> seen() const;
    // Those alive now.
    std::vector<pid_t> alive() const;

private:
    void sample();

    std::string argument_;
    mutable std::mutex mutex_;
    std::size_t mostAlive_ = 0;
    std::vector<pid_t> seen_;
    std::atomic<bool> stopping_{false};
    std::thread sampler_;
};

}  // namespace vintrel::test
