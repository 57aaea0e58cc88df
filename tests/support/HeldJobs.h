#pragma once

#include <deque>
#include <functional>

#include "support/ManualMainQueue.h"

namespace vintrel::test {

// Background jobs a test holds back: the component's runner appends each job to a list, and the
// test looks at the list, then runs it.
using HeldJobs = std::deque<std::function<void()>>;

// Runs the held jobs in order (with any they hold meanwhile), then the main-queue work they posted.
void runHeldJobs(HeldJobs& jobs, ManualMainQueue& queue);

}  // namespace vintrel::test
