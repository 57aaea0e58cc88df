#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace vintrel::test {

// A child of the test process that exits with status 0 after exitAfter, or with none sleeps until
// it is killed. The test reaps it (waitpid) when it chooses, so it can stay a zombie meanwhile;
// -1 when it could not be started.
pid_t forkChild(std::optional<std::chrono::milliseconds> exitAfter);

}  // namespace vintrel::test
