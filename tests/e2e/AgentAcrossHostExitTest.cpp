#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/platform/FileUserDefaults.h"
#include "e2e/AutomationLog.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/FileContents.h"
#include "support/PrivateBus.h"
#include "support/ProcessCensus.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::readText;

// Variables of a launch's environment: a value, or nothing to unset it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One home on the session's display and keyring: paired, with a talking fake agent configured
// (one report per agent; asked to stop, it keeps working until the test lets it finish), and the
// real application (with the test automation of its window) started on it as its operator would.
class Home {
public:
    Home() {
        FileUserDefaults defaults(folder / "config" / "vintrel-host" / "defaults.json");
        AgentConfigurationStore().save(test::talkingAgentConfiguration(reportTemplate(), drainEnd()), defaults);
        KeychainDeviceTokenStore().save("vt_device_agent_across_host_exit");
        fs::create_directories(automation());
    }
    ~Home() {
        for (const pid_t pid : applications_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        KeychainDeviceTokenStore().remove();
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    // Starts the application following the automation's plan; changed (set, or unset when nothing)
    // after the home's own variables.
    pid_t launch(const std::string& plan, const Environment& changed = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        Environment variables = {{"XDG_CONFIG_HOME", (folder / "config").string()},
                                 {"XDG_DATA_HOME", (folder / "data").string()},
                                 {"XDG_CACHE_HOME", (folder / "cache").string()},
                                 {"VINTREL_E2E_AUTOMATION_DIR", automation().string()},
                                 {"VINTREL_E2E_PLAN", plan}};
        variables.insert(variables.end(), changed.begin(), changed.end());
        for (const auto& [name, value] : variables) {
            std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
            if (value) environment.push_back(name + "=" + *value);
        }
        const int output = ::open((folder / "application.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t pid = test::spawnWithOutput({test::UpdateEndToEndBed::applicationProgram().string()}, environment, output);
        ::close(output);
        applications_.push_back(pid);
        return pid;
    }

    // Waits for the application to end by itself; its wait status.
    std::optional<int> waitForExit(pid_t pid, std::chrono::seconds limit) {
        int status = 0;
        if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
        std::erase(applications_, pid);
        return status;
    }

    nlohmann::json agentReport(pid_t pid) const {
        auto json = nlohmann::json::parse(readText(folder / ("agent-report-" + std::to_string(pid) + ".json")), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    void letTheAgentFinish() const { std::ofstream(drainEnd()) << ""; }
    std::string log() const {
        return "automation:\n" + readText(automation() / "automation.log") + "statuses:\n" +
               readText(automation() / "states.log") + "application output:\n" + readText(folder / "application.log");
    }

    test::TemporaryDirectory folder;
    test::AutomationLog automationLog{automation()};
    std::string reportTemplate() const { return (folder / "agent-report-{pid}.json").string(); }
    // Every agent of this home, counted from /proc for the whole run; those left are killed.
    test::ProcessCensus census{reportTemplate()};

private:
    fs::path automation() const { return folder / "automation"; }
    fs::path drainEnd() const { return folder / "agent-may-finish"; }

    std::vector<pid_t> applications_;
};

struct Ending {
    const char* name;
    int signal;  // 0: the operator's "Quit Vintrel"
};

// However the application ends while its agent works (a termination signal, or Quit), the agent is
// asked once to drain and drains to its end, and a relaunch that is asked to start at once waits for
// it: never two agents of one home alive at the same time.
TEST(AgentAcrossHostExit, EveryEndingDrainsTheAgentAndARelaunchNeverRunsASecondBesideIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's virtual display";
    const Ending endings[] = {
        {"SIGTERM", SIGTERM},
        {"SIGINT", SIGINT},
        {"SIGHUP", SIGHUP},
        {"Quit Vintrel", 0},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        Home home;
        const pid_t first = home.launch(ending.signal == 0 ? "start-and-quit" : "start");
        const auto ready = ending.signal == 0 ? "see the agent running" : "hide the main window";
        ASSERT_TRUE(test::waitUntil([&] { return home.automationLog.stepDone(ready); }, 180s)) << home.log();
        if (ending.signal != 0) ::kill(first, ending.signal);
        const auto status = home.waitForExit(first, 60s);
        ASSERT_TRUE(status.has_value()) << "the application did not end\n" << home.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

        const auto agents = home.census.seen();
        ASSERT_EQ(agents.size(), 1U) << home.log();
        const pid_t agent = agents.front();
        EXPECT_EQ(::kill(agent, 0), 0) << "the agent ended with the application";
        // Asked by the application as it ended, not later by the relaunch.
        EXPECT_TRUE(test::waitUntil([&] { return home.agentReport(agent).value("SIGTERM", -1) == 1; }, 10s))
            << home.log();

        // Relaunched, the application is asked to start as soon as it offers to.
        const pid_t second = home.launch("restart");
        ASSERT_TRUE(test::waitUntil(
            [&] { return home.automationLog.launchShowed(2, "Draining"); },
            180s))
            << home.log();
        EXPECT_EQ(home.agentReport(agent).value("SIGTERM", -1), 1);
        EXPECT_EQ(home.agentReport(agent).value("drained", true), false);
        home.letTheAgentFinish();

        ASSERT_TRUE(home.waitForExit(second, 240s).has_value()) << home.log();
        EXPECT_TRUE(home.automationLog.stepDone("quit")) << home.log();
        EXPECT_TRUE(test::waitUntil([&] { return home.census.alive().empty(); }, 60s)) << "agents still running";

        EXPECT_EQ(home.census.mostAlive(), 1U) << home.log();
        EXPECT_EQ(test::agentReportCount(home.folder.path()), 2U) << home.log();
        const auto report = home.agentReport(agent);
        EXPECT_EQ(report.value("SIGTERM", -1), 1);
        EXPECT_EQ(report.value("drained", false), true);
        EXPECT_GT(report.value("writeFailures", 0), 0) << "it never wrote after the application had gone";
        EXPECT_TRUE(home.automationLog.lastLaunchShowedDrainingThenOffline())
            << ::testing::PrintToString(home.automationLog.statesOfLastLaunch());
    }
}

// A second launch for the same home (a second click on the launcher, login autostart beside a
// manual start) finds the running application, has it show its window and ends at once, whatever
// that application does and whatever the second launch's surroundings did (files of the home
// removed, another runtime folder or none, the home spelled another way): it never starts a host of
// its own, never signals the running one's agent and never starts a second agent (it would press
// Start at once if it ran as a host).
TEST(AgentAcrossHostExit, ASecondLaunchForTheSameHomeShowsTheRunningOneAndEnds) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's virtual display";
    struct Case {
        const char* name;
        const char* plan;
        std::size_t agents;
        int sigterms;  // what the running application's agent has heard at the end
        void (*meanwhile)(const fs::path& hostData) = nullptr;  // before the second launch
        Environment (*secondEnvironment)(const fs::path& folder) = nullptr;
    };
    const Case cases[] = {
        {"the running one is idle", "idle", 0, -1},
        {"its agent runs", "start", 1, 0},
        {"its agent drains", "start-and-stop", 1, 1},
        {"its agent runs, its lock file removed", "start", 1, 0,
         [](const fs::path& hostData) { fs::remove(hostData / "host.lock"); }},
        {"its agent runs, its data folder removed", "start", 1, 0,
         [](const fs::path& hostData) { fs::remove_all(hostData); }},
        {"its agent runs, asked from no runtime folder with the home spelled through //", "start", 1, 0, nullptr,
         [](const fs::path& folder) {
             return Environment{{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_DATA_HOME", folder.string() + "//data/."}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const pid_t first = home.launch(c.plan);
        ASSERT_TRUE(test::waitUntil([&] { return home.automationLog.stepDone("hide the main window"); }, 180s))
            << home.log();

        if (c.meanwhile != nullptr) c.meanwhile(home.folder / "data" / "Vintrel Host");
        const pid_t second =
            home.launch("restart", c.secondEnvironment != nullptr ? c.secondEnvironment(home.folder) : Environment{});
        const auto status = home.waitForExit(second, 60s);
        ASSERT_TRUE(status.has_value()) << "the second launch did not end\n" << home.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_TRUE(test::waitUntil([&] { return home.automationLog.stepDone("see the window shown again"); }, 30s))
            << home.log();
        EXPECT_EQ(home.automationLog.launches(), 1U) << "the second launch ran as a host\n" << home.log();
        int firstStatus = 0;
        EXPECT_EQ(::waitpid(first, &firstStatus, WNOHANG), 0) << "the running application ended";

        const auto agents = home.census.seen();
        EXPECT_EQ(agents.size(), c.agents) << home.log();
        EXPECT_LE(home.census.mostAlive(), 1U);
        if (!agents.empty()) {
            EXPECT_EQ(::kill(agents.front(), 0), 0) << "the running application's agent ended";
            EXPECT_EQ(home.agentReport(agents.front()).value("SIGTERM", -1), c.sigterms) << home.log();
        }
        home.letTheAgentFinish();
    }
}

}  // namespace
}  // namespace vintrel
