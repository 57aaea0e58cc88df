/*
 * Drains the held jobs front first, including any appended while running, then runs the main-queue
 * work they posted.
 */
#include "support/HeldJobs.h"

#include <utility>

namespace vintrel::test {

void runHeldJobs(HeldJobs& jobs, ManualMainQueue& queue) {
    while (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
    }
    queue.runPending();
}

}  // namespace vintrel::test
