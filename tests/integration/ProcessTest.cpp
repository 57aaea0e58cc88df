#include "core/platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/ChildProcess.h"
#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/ProcessSweep.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

const std::filesystem::path kFakeAgent = test::fixtureProgram("fake-agent");

// How a test starts its child: directly, or through the keeper, as every agent is.
enum class Start { direct, kept };
const Start kStarts[] = {Start::direct, Start::kept};

std::string nameOf(Start start) { return start == Start::kept ? "through the keeper" : "directly"; }

Process::Launch launchOf(Start start, std::filesystem::path executable, std::vector<std::string> arguments,
                         std::vector<std::pair<std::string, std::string>> environment = {},
                         std::chrono::milliseconds grace = ProcessGroup::kLeftoverGrace) {
    return {.executable = std::move(executable),
            .arguments = std::move(arguments),
            .environment = std::move(environment),
            .keeper = start == Start::kept ? test::agentKeeper() : std::filesystem::path(),
            .leftoverGrace = grace};
}

// Gathers what the watcher thread reports.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    std::optional<int> status;
    std::optional<bool> nothingLeft;
    bool outputAfterExit = false;

    Process::OutputHandler outputHandler() {
        return [this](std::shared_ptr<const Process::OutputChunk> chunk) {
            std::lock_guard lock(mutex);
            outputAfterExit = outputAfterExit || status.has_value();
            output += chunk->bytes;
            changed.notify_all();
        };
    }
    Process::ExitHandler exitHandler() {
        return [this](const Process::Exit& exit) {
            std::lock_guard lock(mutex);
            status = exit.status;
            nothingLeft = exit.nothingLeft;
            changed.notify_all();
        };
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

TEST(ProcessTest, ReportsOutputThenTheExitCodeAndPassesTheMergedEnvironment) {
    ::setenv("VINTREL_REGION", "from-host", 1);
    ::setenv("VINTREL_HOST_ONLY", "kept", 1);
    for (const auto start : kStarts) {
    SCOPED_TRACE(nameOf(start));
    Collector collector;
    auto process = Process::launch(launchOf(start, kFakeAgent, {"--exit-with", "3", "--last-words", "last words"},
                                            {{"VINTREL_REGION", "eu-west"}, {"VINTREL_POOL", "org_private"}}),
                                   collector.outputHandler(), collector.exitHandler());
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, 3);
    EXPECT_EQ(collector.nothingLeft, true);
    EXPECT_FALSE(collector.outputAfterExit);
    EXPECT_NE(collector.output.find("VINTREL_REGION=eu-west\n"), std::string::npos);
    EXPECT_EQ(collector.output.find("from-host"), std::string::npos);
    EXPECT_NE(collector.output.find("VINTREL_HOST_ONLY=kept\n"), std::string::npos);
    EXPECT_NE(collector.output.find("VINTREL_POOL=org_private\n"), std::string::npos);
    EXPECT_TRUE(collector.output.ends_with("last words"));
    EXPECT_FALSE(process->isRunning());
    }
    ::unsetenv("VINTREL_REGION");
    ::unsetenv("VINTREL_HOST_ONLY");
}

TEST(ProcessTest, ASignalThatEndsTheChildIsItsStatusAndPidfdSignalsStopAfterTheExit) {
    for (const auto start : kStarts) {
    SCOPED_TRACE(nameOf(start));
    Collector collector;
    auto process = Process::launch(launchOf(start, kFakeAgent, {}), collector.outputHandler(), collector.exitHandler());
    ASSERT_TRUE(collector.waitFor([&] { return collector.output.find("Agent ready") != std::string::npos; }));
    EXPECT_TRUE(process->isRunning());
    EXPECT_EQ(Process::signalLaunchedChild(process->pid(), SIGKILL), 0);
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, SIGKILL);
    EXPECT_EQ(process->sendSignal(SIGTERM), -1);
    EXPECT_EQ(errno, ESRCH);
    }
}

TEST(ProcessTest, SignalsByProcessIdReachOnlyChildrenLaunchedHere) {
    EXPECT_EQ(Process::signalLaunchedChild(::getpid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(Process::signalLaunchedChild(1, 0), -1);
}

// How a script under test ends: by itself, asked to finish (SIGTERM to it alone), or killed with all
// it started.
enum class Ending { byItself, terminated, killedAtOnce };

// A script ($0: the fake agent, $1: its report) whose workers must all have ended when its exit is
// reported.
struct ScriptCase {
    const char* name;
    std::string script;
    Ending ending;
    int status;
    int workerSigterms;  // what the worker's report says at the end; -1: one or more
};

const std::string kWaitForReport = "while [ ! -s \"$1\" ]; do sleep 0.05; done; ";

// Starts c's script, ends it as c says once its worker has reported, and checks that the exit comes
// with c's status once nothing the script started runs any more.
void expectNothingLeftAtTheExit(Start start, const ScriptCase& c, std::chrono::milliseconds grace) {
    SCOPED_TRACE(c.name + (" " + nameOf(start)));
    test::TemporaryDirectory folder;
    const auto report = (folder / "report.json").string();
    test::ProcessSweep sweep(report);
    Collector collector;
    std::vector<pid_t> leftAtExit{-1};
    auto process = Process::launch(launchOf(start, "/bin/sh", {"-c", c.script, kFakeAgent.string(), report}, {}, grace),
                                   collector.outputHandler(),
                                   [&, exited = collector.exitHandler()](const Process::Exit& exit) {
                                       leftAtExit = test::liveProcessesWithArgument(report);
                                       exited(exit);
                                   });
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(report); }, std::chrono::seconds(10)));
    if (c.ending == Ending::terminated) {
        EXPECT_EQ(process->terminate(), 0);
    } else if (c.ending == Ending::killedAtOnce) {
        EXPECT_EQ(process->killAll(), 0);
    }
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, c.status);
    EXPECT_EQ(collector.nothingLeft, true);
    EXPECT_TRUE(leftAtExit.empty()) << ::testing::PrintToString(leftAtExit);
    const auto heard = nlohmann::json::parse(std::ifstream(report), nullptr, false).value("SIGTERM", -1);
    if (c.workerSigterms < 0) {
        EXPECT_GT(heard, 0);
    } else {
        EXPECT_EQ(heard, c.workerSigterms);
    }
    EXPECT_EQ(process->killAll(), -1);  // collected: its id may be another's now
    EXPECT_EQ(errno, ESRCH);
}

// What the child leaves of its process group (a grandchild holding the pipe, a worker a script ran
// without exec) is ended before the exit is reported: SIGTERM first, SIGKILL after the grace for
// one that ignores it. A grandchild holding the pipe does not hide the exit either.
TEST(ProcessTest, NothingOfTheChildsGroupOutlivesTheReportOfItsExit) {
    const ScriptCase cases[] = {
        {"a grandchild holding the pipe", "exec \"$0\" --grandchild --report \"$1\"", Ending::byItself, 0, 0},
        {"a worker left running by a script that ends", "\"$0\" --report \"$1\" & " + kWaitForReport + "exit 5",
         Ending::byItself, 5, 1},
        {"a worker that ignores SIGTERM", "\"$0\" --ignore-sigterm --report \"$1\" & " + kWaitForReport + "exit 5",
         Ending::byItself, 5, 1},
        {"a script asked to finish, running its worker without exec", "\"$0\" --report \"$1\"; exit 0",
         Ending::terminated, SIGTERM, 1},
        {"a script whose group is killed", "\"$0\" --report \"$1\"; exit 0", Ending::killedAtOnce, SIGKILL, 0},
    };
    for (const auto start : kStarts) {
        for (const auto& c : cases) expectNothingLeftAtTheExit(start, c, ProcessGroup::kLeftoverGrace);
    }
}

// The agent must outlive this program when it drains: out of the terminal's reach (a session of its
// own, so a hang-up or Ctrl-C meant for the host does not kill it) and not killed by SIGPIPE once
// nobody reads its output. Every other signal starts at its default.
TEST(ProcessTest, AChildRunsInASessionOfItsOwnWithOnlySigpipeIgnored) {
    for (const auto start : kStarts) {
    SCOPED_TRACE(nameOf(start));
    Collector collector;
    auto process = Process::launch(launchOf(start, "/bin/cat", {"/proc/self/stat", "/proc/self/status"}),
                                   collector.outputHandler(), collector.exitHandler());
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    ASSERT_EQ(collector.status, 0);
    const auto close = collector.output.find(')');
    ASSERT_NE(close, std::string::npos) << collector.output;
    std::istringstream fields(collector.output.substr(close + 1));
    std::string state, parent, group, session;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, std::to_string(process->pid()));
    EXPECT_EQ(group, std::to_string(process->pid()));
    const auto ignored = collector.output.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << collector.output;
    // Of the standard signals 1 to 31 (the C library keeps those above for itself): SIGPIPE (13) alone.
    const auto mask = std::stoull(collector.output.substr(ignored + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & 0x7fffffffULL, 1ULL << (SIGPIPE - 1)) << std::hex << mask;
    const auto blocked = collector.output.find("SigBlk:\t");
    ASSERT_NE(blocked, std::string::npos) << collector.output;
    EXPECT_EQ(std::stoull(collector.output.substr(blocked + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u);
    }
}

// A process started by someone else (an agent an earlier run of the host launched) is watched only
// when it is the very process named: same id, same start, same boot.
TEST(ProcessTest, AnExistingProcessIsWatchedOnlyWhenItsIdentityMatches) {
    auto sleeper = ChildProcess::spawn("/bin/sleep", {"60"});
    const auto identity = ProcessIdentity::of(sleeper.pid());
    ASSERT_TRUE(identity.has_value());
    auto ended = ChildProcess::spawn("/bin/true", {});
    const auto endedIdentity = ProcessIdentity::of(ended.pid());
    ASSERT_TRUE(endedIdentity.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return !ended.isRunning(); }, std::chrono::seconds(5)));

    auto laterStart = *identity;
    ++laterStart.startTime;
    auto otherBoot = *identity;
    otherBoot.bootId = "00000000-0000-0000-0000-000000000000";
    const std::pair<const char*, ProcessIdentity> strangers[] = {
        {"another start time (a reused process id)", laterStart},
        {"another boot", otherBoot},
        {"a process that has ended", *endedIdentity},
    };
    for (const auto& [name, stranger] : strangers) {
        EXPECT_EQ(Process::watchExisting(stranger, [](const Process::Exit&) {}), nullptr) << name;
    }

    Collector collector;
    auto watched = Process::watchExisting(*identity, collector.exitHandler());
    ASSERT_NE(watched, nullptr);
    EXPECT_TRUE(watched->isRunning());
    EXPECT_EQ(watched->identity(), identity);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(collector.status.has_value());
    sleeper.sendSignal(SIGTERM);
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, 0);  // another's child: its status is not known here
    EXPECT_FALSE(watched->isRunning());
}

// A missing program, or a missing keeper that was asked for (no weaker start in its place), is the
// launch's SystemError, and nothing runs.
TEST(ProcessTest, AMissingExecutableOrKeeperThrowsTheSystemError) {
    test::TemporaryDirectory folder;
    for (const auto start : kStarts) {
        EXPECT_EQ(test::errorCodeOf<SystemError>(
                      [&] { Process::launch(launchOf(start, folder / "missing", {}), nullptr, nullptr); }),
                  ENOENT)
            << nameOf(start);
    }
    const auto marker = (folder / "ran").string();
    auto launch = launchOf(Start::kept, "/bin/touch", {marker});
    launch.keeper = folder / "missing-keeper";
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { Process::launch(launch, nullptr, nullptr); }), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Through the keeper, what the child starts is followed whatever group or session it moves to: a
// worker started through setsid (a session of its own), timeout (a group of its own) or a double
// fork is asked to end once the child has ended, killed after the grace when it ignores that, and
// the exit is reported only once none of them runs. A kill ends all of it at once, unasked.
TEST(ProcessTest, ThroughTheKeeperNothingTheChildStartedOutlivesTheReportOfItsExit) {
    const std::string worker = "\"$0\" --report \"$1\"";
    const ScriptCase cases[] = {
        {"a worker in a session of its own", "setsid " + worker + " & " + kWaitForReport + "exit 5", Ending::byItself,
         5, 1},
        {"a worker in a group of its own", "timeout 1000 " + worker + " & " + kWaitForReport + "exit 5",
         Ending::byItself, 5, -1},  // asked by the keeper, and by timeout as it ends
        {"a worker of a double fork", "( setsid " + worker + " & ); " + kWaitForReport + "exit 0", Ending::byItself, 0,
         1},
        {"a worker in a session of its own that ignores SIGTERM",
         "setsid \"$0\" --ignore-sigterm --report \"$1\" & " + kWaitForReport + "exit 5", Ending::byItself, 5, 1},
        {"a script asked to finish, its worker in a session of its own", "setsid " + worker + " & wait",
         Ending::terminated, SIGTERM, 1},
        {"a script killed with all it started", "setsid " + worker + " & timeout 1000 " + worker + " & wait",
         Ending::killedAtOnce, SIGKILL, 0},
    };
    for (const auto& c : cases) expectNothingLeftAtTheExit(Start::kept, c, std::chrono::milliseconds(300));
}

// A later run of this program watches the agent an earlier run launched through the keeper: its end
// is reported once the keeper has ended what the agent started, not when the agent itself exits
// (here a worker in a session of its own that ignores SIGTERM still runs until the grace is over).
TEST(ProcessTest, AWatchedChildOfAKeeperIsReportedEndedOnceTheKeeperHasEndedAllItStarted) {
    test::TemporaryDirectory folder;
    const auto report = (folder / "report.json").string();
    test::ProcessSweep sweep(report);
    const std::string script =
        "setsid \"$0\" --ignore-sigterm --report \"$1\" & while [ ! -s \"$1\" ]; do sleep 0.05; done; exec sleep 1000";
    std::optional<ProcessIdentity> identity;
    {
        auto earlier = Process::launch(
            launchOf(Start::kept, "/bin/sh", {"-c", script, kFakeAgent.string(), report}, {},
                     std::chrono::milliseconds(500)),
            nullptr, nullptr);
        identity = earlier->identity();
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(report); }, std::chrono::seconds(10)));
    }  // the earlier run is gone; its keeper and agent run on
    ASSERT_TRUE(identity.has_value());
    Collector collector;
    std::vector<pid_t> leftAtExit{-1};
    auto watched = Process::watchExisting(*identity, [&, exited = collector.exitHandler()](const Process::Exit& exit) {
        leftAtExit = test::liveProcessesWithArgument(report);
        exited(exit);
    });
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->terminate(), 0);
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, 0);  // another's child: its status is not known here
    EXPECT_EQ(collector.nothingLeft, true);
    EXPECT_TRUE(leftAtExit.empty()) << ::testing::PrintToString(leftAtExit);
}

// A keeper killed before its child ends cannot follow what the child started any more: the exit is
// then not reported as the end of everything, and its status is not known.
TEST(ProcessTest, AnExitIsNotReportedAsTheEndOfEverythingOnceTheKeeperIsGone) {
    test::TemporaryDirectory folder;
    const auto report = (folder / "report.json").string();
    test::ProcessSweep sweep(report);
    Collector collector;
    auto process = Process::launch(launchOf(Start::kept, kFakeAgent, {"--report", report}), collector.outputHandler(),
                                   collector.exitHandler());
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(report); }, std::chrono::seconds(10)));
    const auto agent = ProcessStat::of(process->pid());
    ASSERT_TRUE(agent.has_value());
    ASSERT_NE(agent->parent, ::getpid());  // its keeper's child, not this program's
    ASSERT_EQ(::kill(agent->parent, SIGKILL), 0);
    EXPECT_EQ(process->terminate(), 0);  // the child runs on and is still awaited
    ASSERT_TRUE(collector.waitFor([&] { return collector.status.has_value(); }));
    EXPECT_EQ(collector.status, -1);
    EXPECT_EQ(collector.nothingLeft, false);
}

TEST(ProcessTest, AChildWritingALineAtATimeIsHandedOverInFewChunks) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::string output;
    std::size_t chunks = 0;
    Clock::time_point first;
    Clock::time_point last;
    std::atomic<bool> exited{false};
    // Twelve lines 25 ms apart: one chunk per line without gathering. With it, chunks come at least
    // kTrickleGather apart, but for the one the exit hands over early; one more allows for a late
    // first callback. On an idle machine that is four chunks; a loaded one stretches the child's
    // pauses, and the bound grows with the time the lines really took.
    auto process = Process::launch(
        {.executable = "/bin/sh",
         .arguments = {"-c", "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo line $i; sleep 0.025; done"}},
        [&](std::shared_ptr<const Process::OutputChunk> chunk) {
            std::lock_guard lock(mutex);
            last = Clock::now();
            if (chunks++ == 0) first = last;
            output += chunk->bytes;
        },
        [&](const Process::Exit&) { exited = true; });
    ASSERT_TRUE(test::waitUntil([&] { return exited.load(); }, std::chrono::seconds(10)));
    std::lock_guard lock(mutex);
    std::string expected;
    for (int i = 1; i <= 12; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(output, expected);
    const auto gathers = static_cast<std::size_t>((last - first) / Process::kTrickleGather);
    EXPECT_LE(chunks, 3U + gathers) << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count()
                                    << " ms";
}

TEST(ProcessTest, OutstandingOutputIsBoundedUntilChunksAreReleased) {
    std::mutex mutex;
    std::vector<std::shared_ptr<const Process::OutputChunk>> held;
    std::size_t heldBytes = 0;
    std::atomic<bool> exited{false};
    auto process = Process::launch(
        {.executable = kFakeAgent, .arguments = {"--flood", "200000"}},
        [&](std::shared_ptr<const Process::OutputChunk> chunk) {
            std::lock_guard lock(mutex);
            heldBytes += chunk->bytes.size();
            held.push_back(std::move(chunk));
        },
        [&](const Process::Exit&) { exited = true; });
    // Nothing is released: the watcher must stop near the limit and leave the child blocked.
    EXPECT_FALSE(test::waitUntil([&] { return exited.load(); }, std::chrono::seconds(1)));
    {
        std::lock_guard lock(mutex);
        EXPECT_LE(heldBytes, Process::kMaximumOutstandingBytes + Process::kReadBytes);  // at most one read past it
        held.clear();  // releasing lets it run to the end
    }
    std::size_t total = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            for (const auto& chunk : held) total += chunk->bytes.size();
            held.clear();
            return exited.load();
        },
        std::chrono::seconds(10)));
    EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace vintrel
