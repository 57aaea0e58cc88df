#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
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
#include "e2e/UpdateEndToEndBed.h"
#include "support/FakeUpdateFeed.h"
#include "support/PrivateBus.h"
#include "support/TestCertificateAuthority.h"

extern char** environ;

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = NativeUpdateInstallPaths;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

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
        fs::copy_file(ca.certificateFile(), VINTREL_E2E_UPDATE_FEED_CA, fs::copy_options::overwrite_existing);
        maker.useApplication(test::UpdateEndToEndBed::applicationProgram());
        installed = maker.makeRelease("1.0.0", feed.url("/artifacts"));
        healthy = maker.makeRelease("1.1.0", feed.url("/artifacts"));
        broken = maker.makeRelease("1.1.0", feed.url("/artifacts"), true);
    }

    void serve(const test::UpdateEndToEndBed::Release& release) {
        feed.serveManifest(release.manifest);
        test::FakeUpdateFeed::Route route;
        route.body = readFile(release.artifact);
        feed.route("/artifacts/" + release.artifact.filename().string(), route);
    }
};

// An operator's computer on the session's virtual display and keyring: version 1.0.0 installed from
// its release, paired, the fake agent configured and the feed chosen in the settings.
class OperatorMachine {
public:
    explicit OperatorMachine(const SharedReleases& releases) {
        bed.install(releases.installed);
        FileUserDefaults defaults(bed.root() / "config" / "vintrel-host" / "defaults.json");
        AgentConfiguration agent;
        agent.controlPlaneURL = "https://control.vintrel.test";
        agent.executablePath = std::string(VINTREL_TEST_BINARY_DIR) + "/fixtures/fake-agent";
        agent.arguments = {"--report", agentReport().string()};
        agent.enabledServices = {"ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1"};
        agent.allocatedWorkStorageGB = 20;
        AgentConfigurationStore().save(agent, defaults);
        UpdateChannelConfig channel;
        channel.feedURL = releases.feed.feedURL();
        channel.currentVersion = "1.0.0";
        UpdateChannelConfigStore().save(channel, defaults);
        KeychainDeviceTokenStore().save("vt_device_update_through_the_window");
    }
    ~OperatorMachine() {
        if (const auto pid = agentProcess()) ::kill(*pid, SIGKILL);
        KeychainDeviceTokenStore().remove();
    }
    OperatorMachine(const OperatorMachine&) = delete;
    OperatorMachine& operator=(const OperatorMachine&) = delete;

    // Starts the application, which starts the agent and updates from its window, and waits until
    // the relaunched application has shown its version and quit; the versions the two launches showed.
    std::vector<std::string> updateThroughTheWindow() const {
        fs::create_directories(automation());
        const auto status = runApplicationUntilItQuits();
        EXPECT_TRUE(status.has_value()) << log();
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << log();
        }
        // The agent was neither stopped nor signalled: it outlives the application.
        const auto agent = agentProcess();
        EXPECT_TRUE(agent.has_value()) << log();
        if (agent) {
            EXPECT_EQ(::kill(*agent, 0), 0) << "the agent ended with the application";
            EXPECT_EQ((*agentState())["SIGTERM"], 0);
        }
        EXPECT_TRUE(waitFor(
            [&] {
                const auto steps = lines(automation() / "automation.log");
                return !steps.empty() && steps.back() == "done: quit";
            },
            180s))
            << log();
        return lines(automation() / "shown.log");
    }

    test::UpdateEndToEndBed bed;

private:
    fs::path automation() const { return bed.root() / "automation"; }
    fs::path agentReport() const { return bed.root() / "agent-report.json"; }
    std::optional<nlohmann::json> agentState() const {
        if (!fs::exists(agentReport())) return std::nullopt;
        return nlohmann::json::parse(readFile(agentReport()), nullptr, false);
    }
    std::optional<pid_t> agentProcess() const {
        const auto state = agentState();
        if (!state || !state->contains("pid")) return std::nullopt;
        return static_cast<pid_t>((*state)["pid"].get<long>());
    }
    std::string log() const {
        const auto steps = readFile(automation() / "automation.log");
        const auto output = readFile(bed.root() / "application.log");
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
        if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 180s)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        return status;
    }

    test::ScopedEnvironment configHome_{"XDG_CONFIG_HOME", (bed.root() / "config").string()};
    test::ScopedEnvironment automationDir_{"VINTREL_E2E_AUTOMATION_DIR", automation().string()};
};

// The real application updated the way its operator updates it: the fake agent started from the
// advanced settings, then "Check for updates", "Download" and "Install and restart" pressed in the
// window. The application quits leaving the agent running, the helper installs and relaunches.
TEST(UpdateThroughTheWindow, TheNewVersionComesUpAndOneFailingItsHealthCheckGivesBackTheOld) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's virtual display";
    SharedReleases releases;
    {
        SCOPED_TRACE("a healthy release");
        OperatorMachine machine(releases);
        test::ScopedEnvironment screenshots("VINTREL_E2E_SCREENSHOTS", std::string(VINTREL_E2E_SCREENSHOTS_DIR));
        releases.serve(releases.healthy);
        EXPECT_EQ(machine.updateThroughTheWindow(), (std::vector<std::string>{"1.0.0", "1.1.0"}));
        EXPECT_EQ(machine.bed.installedVersion(), "1.1.0");
        EXPECT_TRUE(fs::exists(fs::path(VINTREL_E2E_SCREENSHOTS_DIR) / "update-section-during-install.png"));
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
