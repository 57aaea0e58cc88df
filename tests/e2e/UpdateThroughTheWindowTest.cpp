#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/platform/FileUserDefaults.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/UpdateChannelConfigStore.h"
#include "e2e/AutomationLog.h"
#include "e2e/UpdateEndToEndBed.h"
#include "support/FakeUpdateFeed.h"
#include "support/FileContents.h"
#include "support/PrivateBus.h"
#include "support/ProcessCensus.h"
#include "support/ProcessSweep.h"
#include "support/TestCertificateAuthority.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = NativeUpdateInstallPaths;

using test::readBytes;

// The releases of the runs, made once: 1.0.0, 1.1.0, and a 1.1.0 that fails its health check, all
// carrying the real application (built with test trust and a test-only automation of its window),
// served by one fake HTTPS feed whose authority the test build trusts.
struct SharedReleases {
    test::TestCertificateAuthority ca;
    test::FakeUpdateFeed feed{ca};
    test::UpdateEndToEndBed maker;
    test::UpdateEndToEndBed::Release installed;
    test::UpdateEndToEndBed::Release healthy;
    test::UpdateEndToEndBed::Release broken;

    SharedReleases() {
        fs::copy_file(ca.certificateFile(), test::UpdateEndToEndBed::feedAuthorityFile(), fs::copy_options::overwrite_existing);
        maker.useApplication(test::UpdateEndToEndBed::applicationProgram());
        installed = maker.makeRelease("1.0.0", feed.url("/artifacts"));
        healthy = maker.makeRelease("1.1.0", feed.url("/artifacts"));
        broken = maker.makeRelease("1.1.0", feed.url("/artifacts"), true);
    }

    void serve(const test::UpdateEndToEndBed::Release& release) {
        feed.serveManifest(release.manifest);
        test::FakeUpdateFeed::Route route;
        route.body = readBytes(release.artifact);
        feed.route("/artifacts/" + release.artifact.filename().string(), route);
    }
};

// An operator's computer on the session's virtual display and keyring: version 1.0.0 installed from
// its release, paired, a talking fake agent configured (one report per agent; asked to stop, it
// keeps working until the test lets it finish) and the feed chosen in the settings.
class OperatorMachine {
public:
    explicit OperatorMachine(const SharedReleases& releases) {
        bed.install(releases.installed);
        FileUserDefaults defaults(bed.root() / "config" / "vintrel-host" / "defaults.json");
        AgentConfigurationStore().save(test::talkingAgentConfiguration(reportTemplate(), drainEnd()), defaults);
        UpdateChannelConfig channel;
        channel.feedURL = releases.feed.feedURL();
        channel.currentVersion = "1.0.0";
        UpdateChannelConfigStore().save(channel, defaults);
        KeychainDeviceTokenStore().save("vt_device_update_through_the_window");
    }
    ~OperatorMachine() { KeychainDeviceTokenStore().remove(); }
    OperatorMachine(const OperatorMachine&) = delete;
    OperatorMachine& operator=(const OperatorMachine&) = delete;

    // Starts the application, which starts the agent and updates from its window; the application
    // ends asking the agent to drain. Once the relaunched application shows that agent draining,
    // the agent is let finish; the relaunched application then shows it stopped, starts a new one
    // and quits. Returns the versions the two launches showed.
    std::vector<std::string> updateThroughTheWindow() {
        fs::create_directories(automation());
        const auto status = runApplicationUntilItQuits();
        EXPECT_TRUE(status.has_value()) << log();
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << log();
        }
        // The application asked its agent to drain and ended: the agent works on without it.
        const auto seen = census.seen();
        EXPECT_EQ(seen.size(), 1U) << log();
        if (seen.empty()) return {};
        const pid_t first = seen.front();
        // Asked by the application as it ended (the relaunch comes seconds later, after the install).
        EXPECT_TRUE(test::waitUntil([&] { return agentReport(first).value("SIGTERM", -1) == 1; }, 2s)) << log();
        EXPECT_TRUE(test::waitUntil(
            [&] { return automationLog.launchShowed(2, "Draining"); },
            180s))
            << log();
        auto report = agentReport(first);
        EXPECT_EQ(::kill(first, 0), 0) << "the agent ended with the application";
        EXPECT_EQ(report.value("SIGTERM", -1), 1);
        EXPECT_EQ(report.value("drained", true), false);

        std::ofstream(drainEnd()) << "";
        EXPECT_TRUE(test::waitUntil([&] { return automationLog.lastStep() == "done: quit"; }, 180s)) << log();
        EXPECT_TRUE(test::waitUntil([&] { return census.alive().empty(); }, 60s)) << "agents still running";

        // The first agent heard SIGTERM once, drained to its end and wrote into the closed pipe
        // without dying of it; the relaunched application waited for it and then started one.
        report = agentReport(first);
        EXPECT_EQ(report.value("SIGTERM", -1), 1);
        EXPECT_EQ(report.value("drained", false), true);
        EXPECT_GT(report.value("writeFailures", 0), 0);
        EXPECT_EQ(census.mostAlive(), 1U);
        EXPECT_EQ(test::agentReportCount(bed.root()), 2U);
        EXPECT_TRUE(automationLog.lastLaunchShowedDrainingThenOffline())
            << ::testing::PrintToString(automationLog.statesOfLastLaunch());
        return test::fileLines(automation() / "shown.log");
    }

    test::UpdateEndToEndBed bed;

private:
    fs::path automation() const { return bed.root() / "automation"; }
    std::string reportTemplate() const { return (bed.root() / "agent-report-{pid}.json").string(); }
    fs::path drainEnd() const { return bed.root() / "agent-may-finish"; }
    nlohmann::json agentReport(pid_t pid) const {
        const auto file = bed.root() / ("agent-report-" + std::to_string(pid) + ".json");
        auto json = nlohmann::json::parse(readBytes(file), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    std::string log() const {
        const auto steps = readBytes(automation() / "automation.log");
        const auto output = readBytes(bed.root() / "application.log");
        return "automation:\n" + std::string(steps.begin(), steps.end()) + "application output:\n" +
               std::string(output.begin(), output.end());
    }

    // Starts the installed application and waits for it to end by itself; its wait status.
    std::optional<int> runApplicationUntilItQuits() const {
        const int output =
            ::open((bed.root() / "application.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        const pid_t pid = test::spawnWithOutput({(bed.installed() / "Contents" / "MacOS" / "VintrelHost").string()},
                                                environment, output);
        ::close(output);
        int status = 0;
        if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 180s)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        return status;
    }

    test::ScopedEnvironment configHome_{"XDG_CONFIG_HOME", (bed.root() / "config").string()};
    test::ScopedEnvironment automationDir_{"VINTREL_E2E_AUTOMATION_DIR", automation().string()};
    test::AutomationLog automationLog{automation()};

public:
    // Every agent of this machine, counted from /proc for the whole run; those left are killed.
    test::ProcessCensus census{reportTemplate()};

private:
    // Goes first: an application the helper relaunched that is still running when a check failed.
    test::ProcessSweep relaunched_{(bed.installed() / "Contents" / "MacOS" / "VintrelHost").string()};
};

// The real application updated the way its operator updates it: the fake agent started from the
// advanced settings, then "Check for updates", "Download" and "Install and restart" pressed in the
// window. The application asks the agent to drain and quits at once, the helper installs and
// relaunches; the agent drains to its end meanwhile and never runs beside a second one.
TEST(UpdateThroughTheWindow, TheNewVersionComesUpAndOneFailingItsHealthCheckGivesBackTheOld) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's virtual display";
    SharedReleases releases;
    {
        SCOPED_TRACE("a healthy release");
        OperatorMachine machine(releases);
        test::ScopedEnvironment screenshots("VINTREL_E2E_SCREENSHOTS", test::artifactsDir().string());
        releases.serve(releases.healthy);
        EXPECT_EQ(machine.updateThroughTheWindow(), (std::vector<std::string>{"1.0.0", "1.1.0"}));
        EXPECT_EQ(machine.bed.installedVersion(), "1.1.0");
        EXPECT_TRUE(fs::exists(test::artifactsDir() / "update-section-during-install.png"));
    }
    {
        SCOPED_TRACE("a release that fails its health check");
        OperatorMachine machine(releases);
        releases.serve(releases.broken);
        EXPECT_EQ(machine.updateThroughTheWindow(), (std::vector<std::string>{"1.0.0", "1.0.0"}));
        EXPECT_EQ(machine.bed.installedVersion(), "1.0.0");
        EXPECT_TRUE(machine.bed.leftovers().empty()) << ::testing::PrintToString(machine.bed.leftovers());
        ASSERT_EQ(machine.bed.history().size(), 1U);
        EXPECT_EQ(NativeUpdateInstallJournal::read(Names::historyDirectory(machine.bed.stateDirectory()) /
                                                   machine.bed.history()[0])
                      .phase,
                  NativeUpdateInstallPhase::rolledBack);
    }
}

}  // namespace
}  // namespace vintrel
