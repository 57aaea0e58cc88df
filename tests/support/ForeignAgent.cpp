/*
 * Starts a foreign agent: a shell script under setsid runs the fake-agent fixture with a report
 * path from a private temporary folder. Members build in order, so folder_ exists before sweep_
 * takes the report path and before script_ is spawned. The constructor records the script's
 * identity and waits up to 10 s for the report, plus the script's end when the worker runs in the
 * background.
 */
#include "support/ForeignAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel::test {

using namespace std::chrono_literals;

ForeignAgent::ForeignAgent(bool waitForWorker, const std::vector<std::string>& workerArguments)
    : sweep_(report()), script_(ChildProcess::spawn("/usr/bin/setsid", command(waitForWorker, workerArguments))) {
    identity = ProcessIdentity::of(script_.pid());
    EXPECT_TRUE(identity.has_value());
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(report()); }, 10s));
    if (!waitForWorker) {
        EXPECT_TRUE(waitUntil([&] { return !script_.isRunning(); }, 10s));
    }
}

std::vector<std::string> ForeignAgent::command(bool waitForWorker,
                                               const std::vector<std::string>& workerArguments) const {
    // $0 is the agent program and $1 the report; shift leaves only the worker arguments in "$@".
    const std::string worker = "agent=\"$0\"; report=\"$1\"; shift; \"$agent\" --report \"$report\" \"$@\"";
    std::vector<std::string> command{
        "/bin/sh", "-c",
        waitForWorker ? worker + "; exit 0" : worker + " & while [ ! -s \"$report\" ]; do sleep 0.05; done",
        fixtureProgram("fake-agent").string(), report()};
    command.insert(command.end(), workerArguments.begin(), workerArguments.end());
    return command;
}

std::string ForeignAgent::report() const {
    return (folder_ / "report.json").string();
}

std::vector<pid_t> ForeignAgent::alive() const {
    return liveProcessesWithArgument(report());
}

int ForeignAgent::sigterms() const {
    // Parsing runs without exceptions; a report without a SIGTERM key gives -1.
    return nlohmann::json::parse(std::ifstream(report()), nullptr, false).value("SIGTERM", -1);
}

}  // namespace vintrel::test
