#include "app/BrowserControlWiring.h"

#include <algorithm>
#include <utility>

#include "app/ErrorText.h"
#include "app/SupervisorStatus.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/LocalHostBenchmarkSnapshot.h"

namespace vintrel {

std::shared_ptr<BrowserControlWiring> BrowserControlWiring::create(Services services) {
    return std::shared_ptr<BrowserControlWiring>(new BrowserControlWiring(std::move(services)));
}

BrowserControlWiring::BrowserControlWiring(Services services) : services_(std::move(services)) {}

LocalHostControlServer::SnapshotProvider BrowserControlWiring::snapshotProvider() {
    return [self = shared_from_this()](LocalHostControlServer::SnapshotReply reply) {
        // One main-thread turn builds the whole snapshot, so its fields agree with each other.
        self->services_.mainQueue->post([self, reply = std::move(reply)] { reply(self->snapshot()); });
    };
}

LocalHostControlServer::ActionHandler BrowserControlWiring::actionHandler() {
    return [self = shared_from_this()](LocalHostControlAction action, LocalHostControlServer::ActionReply reply) {
        if (action.kind == LocalHostControlAction::Kind::pair) {
            self->pair(action.pairingCode, std::move(reply));
            return;
        }
        self->services_.mainQueue->post(
            [self, action = std::move(action), reply = std::move(reply)] { reply(self->perform(action)); });
    };
}

LocalHostControlSnapshot BrowserControlWiring::snapshot() const {
    const AgentSupervisor& supervisor = *services_.supervisor;
    const HostPhase phase = hostPhase(supervisor.state());
    LocalHostControlSnapshot snapshot;
    snapshot.state = supervisor.state().caseName();
    snapshot.stateLabel = supervisor.state().label();
    try {
        const auto token = services_.tokenStore->load();
        snapshot.paired = token && isDeviceToken(*token);
    } catch (const std::exception&) {
        snapshot.paired = false;  // a keyring error only means "not paired" here
    }
    snapshot.paused = phase == HostPhase::paused;
    snapshot.canStart = snapshot.paired && (phase == HostPhase::stopped || phase == HostPhase::failed);
    const bool running = phase == HostPhase::online || phase == HostPhase::paused;
    snapshot.canTogglePause = running;
    snapshot.activePauseReasons = pauseCauseWords(supervisor);
    const auto& logs = supervisor.recentLogs();
    const std::size_t skip = logs.size() > kPageLogLines ? logs.size() - kPageLogLines : 0;
    snapshot.recentLogs.assign(logs.begin() + static_cast<std::ptrdiff_t>(skip), logs.end());
    snapshot.benchmark = LocalHostBenchmarkSnapshot(supervisor.benchmarkState(), running);
    return snapshot;
}

LocalHostControlActionResult BrowserControlWiring::perform(const LocalHostControlAction& action) {
    AgentSupervisor& supervisor = *services_.supervisor;
    switch (action.kind) {
        case LocalHostControlAction::Kind::rerunBenchmarks: {
            const HostPhase phase = hostPhase(supervisor.state());
            if (phase != HostPhase::online && phase != HostPhase::paused) {
                return {false, "Start the host before re-running the benchmark."};
            }
            if (supervisor.requestBenchmarkRerun(action.testIDs)) {
                return {true, "Benchmark requested. It starts when current work finishes."};
            }
            return {false, "Could not request the benchmark. See the host log."};
        }
        case LocalHostControlAction::Kind::start:
            return startFromStoredConfiguration();
        case LocalHostControlAction::Kind::togglePause:
            supervisor.togglePause();
            if (hostPhase(supervisor.state()) == HostPhase::paused) {
                return {true, "Host paused."};
            }
            return {true, "Host resumed."};
        case LocalHostControlAction::Kind::stop:
            supervisor.stop();
            return {true, "Host is draining and stopping."};
        case LocalHostControlAction::Kind::pair:
            break;  // handled off the main thread by pair()
    }
    return {false, "Unsupported action."};
}

LocalHostControlActionResult BrowserControlWiring::startFromStoredConfiguration() {
    // The page starts from what is stored, not from the application's unsaved state.
    AgentConfiguration configuration;
    try {
        configuration = AgentConfigurationStore()
                            .load(*services_.userDefaults)
                            .applyingStorageSlider(services_.storageSnapshot())
                            .validated();
    } catch (const std::exception& error) {
        return {false, errorText(error)};
    }
    std::optional<std::string> token;
    try {
        token = services_.tokenStore->load();
    } catch (const std::exception& error) {
        return {false, errorText(error)};
    }
    if (!token) {
        return {false, "Pair this Mac before starting the host."};
    }
    try {
        AgentConfigurationStore().save(configuration, *services_.userDefaults);
        services_.supervisor->start(configuration, *token);
    } catch (const std::exception& error) {
        return {false, errorText(error)};
    }
    return {true, "Host started."};
}

void BrowserControlWiring::pair(const std::string& code, LocalHostControlServer::ActionReply reply) {
    services_.runInBackground([self = shared_from_this(), code, reply = std::move(reply)]() mutable {
        std::string token;
        try {
            const auto configuration = AgentConfigurationStore().load(*self->services_.userDefaults);
            token = self->services_.claim(configuration.controlPlaneURL, code);
            self->services_.tokenStore->save(token);
        } catch (const std::exception& error) {
            reply({false, errorText(error)});
            return;
        }
        // Only the notification runs on the main thread; the window copies the token from it.
        self->services_.mainQueue->post([self, token, reply = std::move(reply)] {
            if (self->services_.onPaired) {
                self->services_.onPaired(token);
            }
            reply({true, "This Mac is paired."});
        });
    });
}

}  // namespace vintrel
