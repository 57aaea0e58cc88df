#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/ChildProcess.h"
#include "core/platform/ProcessIdentity.h"
#include "support/ProcessSweep.h"
#include "support/TemporaryDirectory.h"

namespace vintrel::test {

// An agent started by another program (as an earlier run of the host started one): a script
// leading a session and process group of its own that runs the fake agent as its worker without
// exec. Unless told to wait for its worker, the script ends once the worker has written its report,
// leaving the worker behind. Every process of it still alive is killed when it goes.
class ForeignAgent {
public:
    // waitForWorker: the script runs its worker in the foreground; workerArguments go to the worker.
    explicit ForeignAgent(bool waitForWorker, const std::vector<std::string>& workerArguments = {});

    // The script's identity, read right after it started.
    std::optional<ProcessIdentity> identity;
    // The worker's report file; every process of this agent holds it as an argument.
    std::string report() const;
    // The processes of this agent alive now (the script while it runs, the worker).
    std::vector<pid_t> alive() const;
    // How many SIGTERMs the worker has counted.
    int sigterms() const;
    ChildProcess& script() { return script_; }

private:
    std::vector<std::string> command(bool waitForWorker, const std::vector<std::string>& workerArguments) const;

    TemporaryDirectory folder_;
    ProcessSweep sweep_;
    ChildProcess script_;
};

}  // namespace vintrel::test
