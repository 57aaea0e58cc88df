#include "app/BrowserControlWiring.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/BackgroundJobs.h"
#include "app/ErrorText.h"
#include "app/SupervisorStatus.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/LocalHostBenchmarkSnapshot.h"

namespace vintrel {

std::shared_ptr<BrowserControlWiring> BrowserControlWiring::create(Services services) {
    if (!services.credential) services.credential = std::make_shared<DeviceCredential>();
    auto wiring = std::shared_ptr<BrowserControlWiring>(new BrowserControlWiring(std::move(services)));
    // Any published change may show in the answer; the kept one is dropped at once, on the main
    // thread, before any action's reply can go out.
    std::weak_ptr<BrowserControlWiring> weak = wiring;
    wiring->supervisorObserverId_ = wiring->services_.supervisor->addObserver([weak](AgentSupervisor::Property) {
        if (auto self = weak.lock()) self->forgetAnswer();
    });
    // Whoever changed the credential (a read, a pairing, the settings), the page's next answer shows
    // it; a write the keyring failed is followed by reads as a failed read is.
    wiring->credentialObserverId_ = wiring->services_.credential->observe([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->forgetAnswer();
        const KeyringState state = self->services_.credential->state();
        if (state != KeyringState::reading && !keyringAnswered(state) && !self->pairedRefreshing_) {
            self->retryAfterFailure();
        }
    });
    if (wiring->services_.watchKeyring) {
        MainQueue* queue = wiring->services_.mainQueue;
        wiring->keyringWatch_ = wiring->services_.watchKeyring([queue, weak] {
            queue->post([weak] {
                if (auto self = weak.lock()) self->keyringChanged();
            });
        });
    }
    wiring->refreshPaired();  // the first snapshot should already know; after the watch, so no change is missed
    return wiring;
}

BrowserControlWiring::BrowserControlWiring(Services services) : services_(std::move(services)) {}

BrowserControlWiring::~BrowserControlWiring() {
    keyringWatch_.reset();  // no change is reported after this
    services_.supervisor->removeObserver(supervisorObserverId_);
    services_.credential->unobserve(credentialObserverId_);
}

LocalHostControlServer::SnapshotProvider BrowserControlWiring::snapshotProvider() {
    return [self = shared_from_this()](LocalHostControlServer::SnapshotReply reply) {
        std::optional<LocalHostControlStatusAnswer> current;
        bool turnPending = false;
        {
            std::lock_guard guard(self->answersMutex_);
            if (self->currentAnswer_) {
                current = self->currentAnswer_;
            } else {
                turnPending = !self->waitingSnapshots_.empty();
                self->waitingSnapshots_.push_back(std::move(reply));
            }
        }
        if (current) {
            // Nothing it shows has changed since a main-thread turn built it: no turn is needed.
            reply(std::move(*current));
            self->requestPairedRefresh();  // the page polls: a later answer sees the keyring's changes
            return;
        }
        if (turnPending) return;
        self->services_.mainQueue->post([self] { self->answerWaitingSnapshots(); });
    };
}

void BrowserControlWiring::answerWaitingSnapshots() {
    // One main-thread turn builds the whole snapshot, so its fields agree with each other; the
    // server encodes it once, on its own thread, for every request it answers.
    const LocalHostControlStatusAnswer current(snapshot());
    std::vector<LocalHostControlServer::SnapshotReply> replies;
    {
        std::lock_guard guard(answersMutex_);
        currentAnswer_ = current;
        replies.swap(waitingSnapshots_);
    }
    for (const auto& reply : replies) reply(current);
    if (pairedRefreshDue_) refreshPaired();  // the page polls: a later snapshot sees the keyring's changes
}

void BrowserControlWiring::forgetAnswer() {
    std::lock_guard guard(answersMutex_);
    currentAnswer_.reset();
}

bool BrowserControlWiring::watchingKeyring() const { return keyringWatch_ && keyringWatch_->active(); }

void BrowserControlWiring::keyringChanged() {
    if (pairedRefreshing_) {
        pairedReadAgain_ = true;  // the read under way may have looked before the change
        return;
    }
    pairedRefreshRest_.reset();
    refreshPaired();
}

void BrowserControlWiring::requestPairedRefresh() {
    if (!pairedRefreshDue_.exchange(false)) return;
    services_.mainQueue->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refreshPaired();
    });
}

LocalHostControlServer::ActionHandler BrowserControlWiring::actionHandler() {
    return [self = shared_from_this()](LocalHostControlAction action, LocalHostControlServer::ActionReply reply) {
        if (action.kind == LocalHostControlAction::Kind::pair) {
            self->pair(action.pairingCode, std::move(reply));
            return;
        }
        if (action.kind == LocalHostControlAction::Kind::start) {
            // Announced on the main thread at once, so that a Stop while the token is read off the
            // main thread cancels it; the start itself runs on the main thread.
            self->services_.mainQueue->post([self, reply = std::move(reply)] {
                const auto ticket = self->services_.supervisor->announceStart();
                self->readToken([ticket, reply](BrowserControlWiring& wiring, const TokenRead& read) {
                    wiring.startFromStoredConfiguration(read, ticket, reply);
                });
            });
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
    snapshot.keyring = services_.credential->state();
    snapshot.paired = snapshot.keyring == KeyringState::paired;
    snapshot.paused = phase == HostPhase::paused;
    snapshot.canStart = snapshot.paired && (phase == HostPhase::stopped || phase == HostPhase::failed);
    const bool running = phase == HostPhase::online || phase == HostPhase::paused;
    snapshot.canTogglePause = running;
    snapshot.activePauseReasons = pauseCauseWords(supervisor);
    snapshot.recentLogs = LocalHostControlSnapshot::boundedLogs(supervisor.recentLogs(), kPageLogLines);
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
            break;  // the token is read off the main thread first: actionHandler()
        case LocalHostControlAction::Kind::togglePause:
            supervisor.togglePause();
            if (hostPhase(supervisor.state()) == HostPhase::paused) {
                return {true, "Host paused."};
            }
            return {true, "Host resumed."};
        case LocalHostControlAction::Kind::stop:
            if (supervisor.stop() == AgentSupervisor::StopOutcome::startCancelled) {
                return {true, kStartCancelled};
            }
            return {true, "Host is draining and stopping."};
        case LocalHostControlAction::Kind::pair:
            break;  // handled off the main thread by pair()
    }
    return {false, "Unsupported action."};
}

void BrowserControlWiring::readToken(std::function<void(BrowserControlWiring&, const TokenRead&)> then) {
    // The job holds the store, never the wiring, so an abandoned job keeps nothing of the
    // application alive. A write recorded while it runs makes the credential drop its answer.
    const auto begun = services_.credential->beginRead();
    const auto work = [tokenStore = services_.tokenStore] { return DeviceTokenRead::from(*tokenStore); };
    BackgroundJobs::runThenPost(services_.runInBackground, *services_.mainQueue, weak_from_this(), work,
                                [begun, then = std::move(then)](BrowserControlWiring& self, const TokenRead& read) {
                                    self.services_.credential->applyRead(begun, read);
                                    if (self.services_.onKeyringRead) self.services_.onKeyringRead(read);
                                    then(self, read);
                                });
}

void BrowserControlWiring::readCredential(std::function<void(const DeviceTokenRead&)> then) {
    readToken([then = std::move(then)](BrowserControlWiring&, const TokenRead& read) { then(read); });
}

void BrowserControlWiring::retryAfterFailure() {
    // A keyring that did not answer is asked again at the next request, and in a moment when none
    // comes (the window shows what it says too).
    pairedRefreshRest_.reset();
    pairedRefreshDue_ = true;
    std::weak_ptr<BrowserControlWiring> weak = shared_from_this();
    failedReadRetry_ = services_.mainQueue->scheduleRepeating(kFailedReadRetry, [weak] {
        if (auto self = weak.lock()) {
            self->failedReadRetry_.reset();
            self->refreshPaired();
        }
    });
}

void BrowserControlWiring::refreshPaired() {
    if (pairedRefreshing_ || pairedRefreshRest_) {
        return;
    }
    pairedRefreshing_ = true;
    pairedRefreshDue_ = false;
    failedReadRetry_.reset();
    readToken([](BrowserControlWiring& wiring, const TokenRead& read) {
        wiring.pairedRefreshing_ = false;
        if (std::exchange(wiring.pairedReadAgain_, false)) {
            wiring.refreshPaired();
            return;
        }
        if (read.failure) {
            wiring.retryAfterFailure();
            return;
        }
        // A watched keyring is read again when it says it changed, and rarely otherwise.
        const auto rest = wiring.watchingKeyring() ? kPairedRefreshRestWatched : kPairedRefreshRest;
        std::weak_ptr<BrowserControlWiring> weak = wiring.shared_from_this();
        wiring.pairedRefreshRest_ = wiring.services_.mainQueue->scheduleRepeating(rest, [weak] {
            if (auto self = weak.lock()) {
                self->pairedRefreshRest_.reset();
                self->pairedRefreshDue_ = true;
            }
        });
    });
}

namespace {

// The page's answer to a Start that did not start an agent because one runs or is on its way.
LocalHostControlActionResult alreadyRunningAnswer(const AgentSupervisor::State& state) {
    switch (state.value) {
        case AgentSupervisor::State::Case::starting:
            return {true, "Host is already starting."};
        case AgentSupervisor::State::Case::online:
        case AgentSupervisor::State::Case::paused:
            return {true, "Host is already running."};
        case AgentSupervisor::State::Case::draining:
            return {false, "Host is draining and stopping. Start it again once it has stopped."};
        case AgentSupervisor::State::Case::stopped:
        case AgentSupervisor::State::Case::failed:
            break;
    }
    return {false, "Host did not start. Try again."};
}

}  // namespace

void BrowserControlWiring::startFromStoredConfiguration(const TokenRead& read, AgentSupervisor::StartTicket ticket,
                                                        LocalHostControlServer::ActionReply reply) {
    AgentSupervisor& supervisor = *services_.supervisor;
    // A Stop came while the token was read: nothing is stored and nothing starts.
    if (!supervisor.startAnnounced(ticket)) return reply({false, kStartCancelled});
    const auto refuse = [&](std::string message) {
        supervisor.withdrawStart(ticket);
        reply({false, std::move(message)});
    };
    // The page starts from what is stored, not from the application's unsaved state.
    AgentConfiguration configuration;
    try {
        configuration = AgentConfigurationStore()
                            .load(*services_.userDefaults)
                            .applyingStorageSlider(services_.storageSnapshot())
                            .validated();
    } catch (const std::exception& error) {
        return refuse(errorText(error));
    }
    // The credential took the read just made (or a write newer than it): the page starts with what
    // every other view shows.
    const DeviceCredential& credential = *services_.credential;
    if (!keyringAnswered(credential.state()) && read.failure) {
        return refuse(*read.failure);
    }
    if (const auto refused = DeviceCredential::refusal(credential.state(), credential.token(),
                                                       DeviceCredential::Use::start)) {
        return refuse(*refused);
    }
    const std::string token = credential.token();
    try {
        AgentConfigurationStore().save(configuration, *services_.userDefaults);
    } catch (const std::exception& error) {
        return refuse(errorText(error));
    }
    // The outcome is held by the supervisor until it comes: it holds the supervisor weakly.
    supervisor.start(
        configuration, token,
        [weak = std::weak_ptr<AgentSupervisor>(services_.supervisor), reply](const AgentSupervisor::StartResult& result) {
            using Outcome = AgentSupervisor::StartResult::Outcome;
            switch (result.outcome) {
                case Outcome::started:
                    return reply({true, "Host started."});
                case Outcome::cancelled:
                    return reply({false, kStartCancelled});
                case Outcome::failed:
                    return reply({false, errorText(result.error)});
                case Outcome::alreadyRunning:
                    break;
            }
            const auto supervisor = weak.lock();
            reply(supervisor ? alreadyRunningAnswer(supervisor->state())
                             : LocalHostControlActionResult{false, "Host did not start. Try again."});
        },
        ticket);
}

void BrowserControlWiring::pair(const std::string& code, LocalHostControlServer::ActionReply reply) {
    // The job holds only what it needs (never the supervisor), so an abandoned job keeps nothing of
    // the application alive. The token is saved off the main thread as soon as it is claimed: the
    // code is spent, and the save must happen even when the application is quitting.
    struct Claimed {
        std::optional<std::string> token;
        std::string failure;
    };
    const auto work = [userDefaults = services_.userDefaults, tokenStore = services_.tokenStore,
                       claim = services_.claim, code] {
        Claimed claimed;
        try {
            const auto configuration = AgentConfigurationStore().load(*userDefaults);
            claimed.token = claim(configuration.controlPlaneURL, code);
            tokenStore->save(*claimed.token);
        } catch (const std::exception& error) {
            claimed.token.reset();
            claimed.failure = errorText(error);
        }
        return claimed;
    };
    // The page hears back whether or not this wiring is still there; only the notification needs it,
    // and the window copies the token from that.
    BackgroundJobs::runThenPost(
        services_.runInBackground, *services_.mainQueue, work,
        [weak = weak_from_this(), credential = services_.credential, reply = std::move(reply)](const Claimed& claimed) {
            if (!claimed.token) return reply({false, claimed.failure});
            credential->stored(*claimed.token);  // the page's next answer shows it
            if (auto self = weak.lock()) {
                if (self->services_.onPaired) self->services_.onPaired(*claimed.token);
            }
            reply({true, "This computer is paired."});
        });
}

}  // namespace vintrel
