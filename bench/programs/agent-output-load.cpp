// The host under agent output: the real application object on a real Qt event loop, with the
// advanced settings (and their log) open, supervising bench/chatty-agent idle, at 200 lines/s and
// as fast as it can, one after the other in one run. For each it reports the host's CPU time per
// 10 s (all of its threads, not the agent's) and the worst lateness of a 10 ms timer on its event
// loop (how long the interface could not react).
//   agent-output-load CHATTY_AGENT [SECONDS]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/EarningsRefresher.h"
#include "app/HostSettingsWindow.h"
#include "app/AdvancedHostSettingsView.h"
#include "app/QtMainQueue.h"
#include "app/VintrelHostApp.h"
#include "core/hosting/ThermalPressureMonitor.h"
#include "core/platform/FileUserDefaults.h"
#include "core/platform/SecretStore.h"

namespace {

// A keyring that holds nothing, so the bench never touches the user's own.
class EmptyKeyring final : public vintrel::SecretStore {
public:
    vintrel::SecretLookup lookup(const std::string&, const std::string&) override { return {}; }
    int update(const std::string&, const std::string&, const vintrel::Bytes&) override { return vintrel::kSecretItemNotFound; }
    int add(const std::string&, const std::string&, const vintrel::Bytes&) override { return vintrel::kSecretSuccess; }
    int clear(const std::string&, const std::string&) override { return vintrel::kSecretSuccess; }
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for the window; returns the worst lateness of a 10 ms timer in ms.
double worstLateness(std::chrono::seconds window) {
    double worst = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, static_cast<double>(now - last) / 1e6 - 10.0);
        last = now;
    });
    tick.start(10);
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(window), qApp, &QApplication::quit);
    QApplication::exec();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent-output-load CHATTY_AGENT [SECONDS]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const auto seconds = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
    const auto folder = std::filesystem::temp_directory_path() / ("agent-output-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        vintrel::QtMainQueue queue;
        vintrel::VintrelHostApp::Services services;
        services.userDefaults = std::make_shared<vintrel::FileUserDefaults>(folder / "defaults.json");
        services.secrets = std::make_shared<EmptyKeyring>();
        services.supervisor.thermalMonitor = std::make_shared<vintrel::ThermalPressureMonitor>(queue, folder / "no-thermal");
        services.supervisor.benchmarkRoot = folder / "benchmarks";
        services.supervisor.agentRecordFile = folder / "agent-process.json";
        services.supervisor.isOnBattery = [] { return false; };
        services.supervisor.isUserActivelyUsingMac = [] { return true; };
        services.supervisor.chipBrandString = [] { return std::string("Bench CPU"); };
        services.redirectFolder = folder;
        services.openURL = [](const QUrl&) { return true; };
        services.fetchEarnings = [](const std::string&, const std::string&) -> vintrel::EarningsFigure {
            throw std::runtime_error("no control plane in the bench");
        };
        vintrel::VintrelHostApp host(queue, services);
        host.settingsWindow().presentAdvanced();

        std::printf("%-14s %18s %22s %12s\n", "agent", "host CPU s / 10 s", "worst 10 ms timer lag", "refreshes");
        for (const char* mode : {"idle", "200", "max"}) {
            vintrel::AgentConfiguration configuration;
            configuration.executablePath = agent;
            configuration.arguments = {mode};
            configuration.pauseOnBattery = false;
            configuration.pauseOnThermalPressure = false;
            try {
                host.supervisor().start(configuration, "vt_device_bench");
            } catch (const std::exception& error) {
                std::fprintf(stderr, "could not start the agent: %s\n", error.what());
                status = 1;
                break;
            }
            worstLateness(std::chrono::seconds(1));  // the agent settles
            const auto refreshesBefore = host.supervisorRefreshes();
            const double cpuBefore = cpuSeconds();
            const double lag = worstLateness(seconds);
            const double cpu = (cpuSeconds() - cpuBefore) * 10.0 / static_cast<double>(seconds.count());
            const std::string label = std::string(mode) == "200" ? "200 lines/s" : std::string(mode) == "max" ? "flat out" : "idle";
            std::printf("%-14s %18.3f %19.1f ms %12llu\n", label.c_str(), cpu, lag,
                        static_cast<unsigned long long>(host.supervisorRefreshes() - refreshesBefore));
            std::fflush(stdout);
            host.supervisor().stop();
            QElapsedTimer waited;
            waited.start();
            while (host.supervisor().state().value != vintrel::AgentSupervisor::State::Case::stopped &&
                   host.supervisor().state().value != vintrel::AgentSupervisor::State::Case::failed &&
                   waited.elapsed() < 30000) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
