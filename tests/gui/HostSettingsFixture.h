/*
 * Fakes every outside collaborator of the host settings views, keeping the application state as
 * plain members and recording each call the views make. environment() builds a
 * HostSettingsEnvironment whose bindings and callbacks capture this, so the fixture must outlive
 * every environment and view made from it. Background jobs are only queued in backgroundJobs;
 * runBackground() runs them and then whatever they posted to the main queue. Tests change members
 * such as probe, claimAnswer or chosenPath at any time, because the lambdas read them when called
 * rather than when built.
 */
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/HostSettingsEnvironment.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/hosting/AgentConfiguration.h"
#include "core/platform/Error.h"
#include "support/HeldJobs.h"
#include "support/InMemorySecretStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualMainQueue.h"
#include "support/TemporaryDirectory.h"

namespace vintrel::test {

// The application's state and every outside collaborator of the settings views, as fakes.
// Background jobs wait in a list until runBackground() runs them, so a test can look at the
// views while a probe or a claim is in flight.
struct HostSettingsFixture {
    static constexpr const char* kToken = "vt_device_0123456789abcdef";

    ManualMainQueue queue;
    TemporaryDirectory folder;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();

    AgentConfiguration configuration;
    std::string deviceToken = kToken;
    std::optional<std::string> errorMessage;

    test::HeldJobs backgroundJobs;
    // Two byte counts, 1000 and 400 shifted left by 30 (that many GiB), converted by the
    // snapshot's own factory.
    HostStorageCapacitySnapshot snapshot = HostStorageCapacitySnapshot::fromByteCounts(1000ULL << 30, 400ULL << 30);
    // Incremented by every storageSnapshot call, so a test can check how many fresh snapshots a
    // step took.
    int snapshotCount = 0;
    std::vector<bool> launchAtLoginCalls;
    // Left empty by default; a test must assign it before any view runs a probe, since calling an
    // empty std::function throws std::bad_function_call.
    std::function<HostComputeCapacityProbeResult()> probe;
    struct Claim {
        std::string url;
        std::string code;
        std::string agentVersion;
    };
    std::vector<Claim> claims;
    // Like probe, it must be set before a pairing is claimed; its result is what claimPairing
    // returns.
    std::function<PairingClaim()> claimAnswer;

    // Moved to starting by supervisor.start and back to stopped by supervisor.stop, so the views
    // see the phase change their buttons depend on.
    HostPhase supervisorState = HostPhase::stopped;
    std::vector<std::string> logLines;
    // Each start records the configuration and token it was given, in call order.
    std::vector<std::pair<AgentConfiguration, std::string>> starts;
    int stops = 0;
    // Returned by both chooseFile and chooseFolder whatever prompt they get; nullopt stands for a
    // cancelled chooser.
    std::optional<std::string> chosenPath;
    // The update section's services; unset members become a private state directory and bundle
    // in the folder, a launcher that records, process id 4242 and a counted termination.
    SoftwareUpdateServices softwareUpdates;
    struct StartedProgram {
        std::filesystem::path program;
        std::vector<std::string> arguments;
    };
    std::vector<StartedProgram> startedPrograms;
    int terminations = 0;

    // Starts from a configuration with an HTTPS control plane, an agent path inside the temporary
    // folder, two enabled services and a 100 GB allocation.
    HostSettingsFixture() {
        configuration.controlPlaneURL = "https://control.vintrel.test";
        configuration.executablePath = (folder.path() / "vintrel-agent").string();
        configuration.enabledServices = {"ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1"};
        configuration.allocatedWorkStorageGB = 100;
    }

    HostSettingsEnvironment environment() {
        HostSettingsEnvironment e;
        // Each binding is a getter and setter pair over the fixture member, so views write
        // straight into configuration and tests read it back.
        e.configuration = {[this] { return configuration; }, [this](const AgentConfiguration& c) { configuration = c; }};
        e.deviceToken = {[this] { return deviceToken; }, [this](const std::string& t) { deviceToken = t; }};
        e.errorMessage = {[this] { return errorMessage; },
                          [this](const std::optional<std::string>& m) { errorMessage = m; }};
        // The job is held rather than run, leaving the view in its in-flight state until
        // runBackground().
        e.runInBackground = [this](std::function<void()> job) { backgroundJobs.push_back(std::move(job)); };
        e.userDefaults = defaults;
        e.secrets = secrets;
        e.storageSnapshot = [this] {
            ++snapshotCount;
            return snapshot;
        };
        e.chipBrandString = [] { return std::string("Apple M2 Pro"); };
        // Wrapped in a lambda instead of copying probe, so an assignment made after environment()
        // still takes effect.
        e.runProbe = [this] { return probe(); };
        e.setLaunchAtLogin = [this](bool on) { launchAtLoginCalls.push_back(on); };
        e.claimPairing = [this](const std::string& url, const std::string& code, const std::string& version) {
            claims.push_back({url, code, version});
            // The claim is recorded before the answer is asked for, so it is kept even when
            // claimAnswer throws.
            return claimAnswer();
        };
        e.supervisor.state = [this] { return supervisorState; };
        e.supervisor.recentLogs = [this] { return logLines; };
        e.supervisor.start = [this](const AgentConfiguration& c, const std::string& token) {
            starts.emplace_back(c, token);
            supervisorState = HostPhase::starting;
        };
        e.supervisor.stop = [this] {
            ++stops;
            supervisorState = HostPhase::stopped;
        };
        e.runningAppVersion = [] { return std::string("1.4.2"); };
        e.chooseFile = [this](const std::string&) { return chosenPath; };
        e.chooseFolder = [this](const std::string&) { return chosenPath; };
        // Defaults are filled into the environment's copy only; the softwareUpdates member keeps
        // what the test set.
        e.softwareUpdates = softwareUpdates;
        auto& updates = e.softwareUpdates;
        if (updates.stateDirectory.empty()) {
            updates.stateDirectory = folder.path() / "update-state";
        }
        if (updates.bundleDirectory.empty()) {
            updates.bundleDirectory = folder.path() / "VintrelHost.app";
        }
        if (!updates.startProgram) {
            updates.startProgram = [this](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
                startedPrograms.push_back({program, arguments});
            };
        }
        if (!updates.processId) {
            updates.processId = [] { return pid_t{4242}; };
        }
        if (!updates.terminateApplication) {
            updates.terminateApplication = [this] { ++terminations; };
        }
        return e;
    }

    // Runs the waiting background jobs, then what they posted to the main queue.
    void runBackground() { test::runHeldJobs(backgroundJobs, queue); }

    // Reads the token item at the default service and account of the keychain token store; nullopt
    // when no item is there, otherwise its bytes as a string.
    std::optional<std::string> storedToken() const {
        const auto bytes = secrets->item(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount);
        if (!bytes) {
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    }
};

// A failure with a fixed operator-facing text.
class FixedError final : public Error {
public:
    // The text is returned unchanged by localizedDescription, so tests can compare the displayed
    // message with it.
    explicit FixedError(std::string text) : text_(std::move(text)) {}
    std::string localizedDescription() const override { return text_; }

private:
    std::string text_;
};

}  // namespace vintrel::test
