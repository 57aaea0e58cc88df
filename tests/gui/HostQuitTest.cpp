#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/BackgroundJobs.h"
#include "app/BrowserControlWiring.h"
#include "app/VintrelHostApp.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/ThermalPressureMonitor.h"
#include "core/platform/FileUserDefaults.h"
#include "support/InMemorySecretStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualMainQueue.h"
#include "support/PrivateBus.h"
#include "support/SilentServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// Waits for a child to end, up to limit; its wait status, or nothing (the child is then killed).
std::optional<int> waitForExit(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// The real application, paired, with an earnings fetch in flight against a control plane that
// takes the connection and never answers, ends at once and cleanly on SIGTERM (as at logout).
TEST(HostQuit, SigtermWithAnEarningsFetchInFlightEndsAtOnceWithStatusZero) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    test::PrivateBus bus(true);
    ASSERT_TRUE(bus.unlockKeyring());
    test::SilentServer controlPlane;

    test::TemporaryDirectory folder;
    std::vector<std::string> environment = bus.environment();
    environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    environment.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    AgentConfiguration configuration;
    configuration.controlPlaneURL = controlPlane.url();
    FileUserDefaults defaults(folder / "config" / "vintrel-host" / "defaults.json");
    AgentConfigurationStore().save(configuration, defaults);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t probe = test::spawnWithOutput({test::fixtureProgram("secret-store-probe").string(),
                                               "store", KeychainDeviceTokenStore::kDefaultService,
                                               KeychainDeviceTokenStore::kAccount, "vt_device_quit"},
                                              environment, devNull);
    int probeStatus = 0;
    ::waitpid(probe, &probeStatus, 0);
    ASSERT_EQ(probeStatus, 0);

    const pid_t host = test::spawnWithOutput({test::hostExecutable().string()}, environment, devNull);
    ::close(devNull);
    // Without a tray the window shows and is active, so the first fetch starts at once.
    const bool fetching = controlPlane.acceptOne(60s);
    ::kill(host, SIGTERM);
    const auto status = waitForExit(host, 30s);
    ASSERT_TRUE(fetching) << "the host never asked for its earnings";
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// "Quit Vintrel" while the page's pairing claim is in flight: the application goes at once; the
// claim that completes afterwards still saves its token, and nothing it posts reaches the
// application any more.
TEST(HostQuit, APairingClaimCompletingAfterQuitSavesItsTokenAndReachesNothing) {
    test::ManualMainQueue queue;
    test::TemporaryDirectory folder;
    auto secrets = std::make_shared<test::InMemorySecretStore>();
    std::promise<void> release;
    auto released = release.get_future().share();

    VintrelHostApp::Services services;
    services.userDefaults = std::make_shared<test::InMemoryUserDefaults>();
    services.secrets = secrets;
    services.supervisor.thermalMonitor = std::make_shared<ThermalPressureMonitor>(queue, folder / "no-thermal");
    services.supervisor.benchmarkRoot = folder / "benchmarks";
    services.supervisor.agentRecordFile = folder / "agent-process.json";
    services.supervisor.agentKeeper = test::agentKeeper();
    services.redirectFolder = folder.path();
    services.fetchEarnings = [](const std::string&, const std::string&) { return EarningsFigure{"$1.00", "Acme"}; };
    services.claimPairingCode = [released](const std::string&, const std::string&) {
        released.wait();
        return std::string("vt_device_after_quit");
    };
    auto app = std::make_unique<VintrelHostApp>(queue, services);
    int notified = 0;
    QObject::connect(app.get(), &VintrelHostApp::vintrelDeviceTokenChanged, [&notified] { ++notified; });
    // The start-up reads of the keyring are done before the claim starts.
    ASSERT_TRUE(queue.runUntil([&] { return !app->deviceTokenLoading() && BackgroundJobs::runningJobs() == 0; }, 30s));
    queue.runPending();

    app->browserControl().actionHandler()(LocalHostControlAction::pair("vt_pair_code"),
                                          [](LocalHostControlActionResult) {});
    ASSERT_EQ(BackgroundJobs::runningJobs(), 1u);
    app->quit();
    app.reset();

    release.set_value();
    // Nothing is posted any more, so the queue cannot be the clock here.
    ASSERT_TRUE(test::waitUntil([] { return BackgroundJobs::runningJobs() == 0; }, 30s));
    EXPECT_EQ(queue.runPending(), 0);
    EXPECT_EQ(notified, 0);
    const auto saved = secrets->item(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(std::string(saved->begin(), saved->end()), "vt_device_after_quit");
}

}  // namespace
}  // namespace vintrel
