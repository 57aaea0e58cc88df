#include "app/BrowserControlWiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connectivity/KeychainError.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/platform/SecretStore.h"
#include "support/AgentSupervisorHarness.h"
#include "support/HeldJobs.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// A token store that counts its reads and serves whatever token the test puts in, or fails like a
// locked keyring.
class CountingTokenStore final : public DeviceTokenStoring {
public:
    std::optional<std::string> load() override {
        ++loads;
        if (locked) throw KeychainError::status(kSecretKeyringLocked);
        if (failure) throw KeychainError::status(*failure);
        return token;
    }
    void save(const std::string& saved) override { token = saved; }
    void remove() override { token.reset(); }

    std::optional<std::string> token;
    bool locked = false;
    std::optional<int> failure;  // any keyring status
    int loads = 0;
};

// A keyring watch the test drives: it reports a change when told, and can lose its connection.
class FakeSecretChangeWatch final : public SecretChangeWatch {
public:
    bool active() const override { return *alive; }
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The wiring on a manual main queue; background jobs wait in a list until the test runs them.
struct WiringFixture {
    enum class Keyring { polled, watched };

    explicit WiringFixture(Keyring keyring = Keyring::polled) {
        harness.queue.runPending();  // what the supervisor reads at its creation
        BrowserControlWiring::Services services;
        services.mainQueue = &harness.queue;
        services.supervisor = harness.supervisor;
        services.userDefaults = harness.defaults;
        services.tokenStore = tokens;
        services.runInBackground = [this](std::function<void()> job) { background.push_back(std::move(job)); };
        services.claim = [](const std::string&, const std::string&) { return std::string("vt_device_claimed"); };
        services.storageSnapshot = [] {
            return HostStorageCapacitySnapshot::fromByteCounts(std::uint64_t{500} << 30, std::uint64_t{200} << 30);
        };
        if (keyring == Keyring::watched) {
            services.watchKeyring = [this](std::function<void()> onChange) -> std::unique_ptr<SecretChangeWatch> {
                keyringChanged = std::move(onChange);
                auto watch = std::make_unique<FakeSecretChangeWatch>();
                watchAlive = watch->alive;
                return watch;
            };
        }
        wiring = BrowserControlWiring::create(std::move(services));
    }

    // The page's action; its reply, once it came.
    std::shared_ptr<std::optional<LocalHostControlActionResult>> ask(LocalHostControlAction action) {
        auto reply = std::make_shared<std::optional<LocalHostControlActionResult>>();
        wiring->actionHandler()(std::move(action), [reply](LocalHostControlActionResult result) { *reply = result; });
        return reply;
    }

    // Runs the background jobs queued so far, then the main-thread work they posted.
    void finishBackground() { test::runHeldJobs(background, harness.queue); }

    // One status request as the page makes it, answered, with the background work it started done.
    LocalHostControlSnapshot status() {
        std::optional<LocalHostControlSnapshot> answer;
        wiring->snapshotProvider()([&](LocalHostControlStatusAnswer a) { answer = a.snapshot(); });
        harness.queue.runPending();
        finishBackground();
        return answer.value();
    }

    test::AgentSupervisorHarness harness;
    std::shared_ptr<CountingTokenStore> tokens = std::make_shared<CountingTokenStore>();
    test::HeldJobs background;
    std::function<void()> keyringChanged;  // the watch's report, as its own thread would call it
    std::shared_ptr<bool> watchAlive;
    std::shared_ptr<BrowserControlWiring> wiring;
};

TEST(BrowserControlWiring, StatusRequestsWaitingForTheSameTurnShareOneSnapshot) {
    WiringFixture f;
    const auto provider = f.wiring->snapshotProvider();
    std::vector<LocalHostControlStatusAnswer> answers;
    for (int i = 0; i < 5; ++i) provider([&](LocalHostControlStatusAnswer a) { answers.push_back(std::move(a)); });
    EXPECT_TRUE(answers.empty());  // answered on the main thread only

    EXPECT_EQ(f.harness.queue.runPending(), 1);  // one turn answers all five
    ASSERT_EQ(answers.size(), 5u);
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.snapshot().state, "stopped");
        // The server sends the same bytes to all five: encoded once, not once per request.
        EXPECT_EQ(answer.wireBytes().get(), answers.front().wireBytes().get());
    }

    // A request after that turn, with nothing changed, is answered at once with the same bytes.
    provider([&](LocalHostControlStatusAnswer a) { answers.push_back(std::move(a)); });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers.back().wireBytes().get(), answers.front().wireBytes().get());
}

// Asks for the status the way the server does; the answer, if it came before the main queue ran.
std::optional<LocalHostControlStatusAnswer> answeredAtOnce(WiringFixture& f,
                                                           std::optional<LocalHostControlStatusAnswer>& answer) {
    answer.reset();
    f.wiring->snapshotProvider()([&answer](LocalHostControlStatusAnswer a) { answer = std::move(a); });
    return answer;
}

TEST(BrowserControlWiring, AKeptStatusAnswerIsDroppedWhenAnythingItShowsChanges) {
    WiringFixture f;
    f.finishBackground();
    EXPECT_EQ(f.status().state, "stopped");
    std::optional<LocalHostControlStatusAnswer> answer;
    ASSERT_TRUE(answeredAtOnce(f, answer));  // kept: no main-thread turn
    EXPECT_EQ(answer->snapshot(), f.wiring->snapshot());

    // The agent starts: its state and its log lines change on the main thread.
    f.harness.startAgent(f.harness.configuration());
    ASSERT_TRUE(f.harness.waitForState(AgentSupervisor::State::Case::online));
    EXPECT_FALSE(answeredAtOnce(f, answer));  // the kept one is gone: the request waits for a turn
    f.harness.queue.runPending();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->snapshot().state, "online");
    EXPECT_EQ(answer->snapshot(), f.wiring->snapshot());
    ASSERT_TRUE(answeredAtOnce(f, answer));
    EXPECT_EQ(answer->snapshot(), f.wiring->snapshot());
}

TEST(BrowserControlWiring, TheStatusAnswerAfterAnActionsReplyShowsTheAction) {
    struct Case {
        const char* name;
        LocalHostControlAction action;
        std::vector<std::string> states;  // what the answer may show; never the kept "online"
    };
    const Case cases[] = {
        {"toggle pause", LocalHostControlAction::togglePause(), {"paused"}},
        // Stopping terminates the fake agent, which may have exited by the time the turn answers.
        {"stop", LocalHostControlAction::stop(), {"draining", "stopped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiringFixture f;
        f.harness.startAgent(f.harness.configuration());
        ASSERT_TRUE(f.harness.waitForState(AgentSupervisor::State::Case::online));
        EXPECT_EQ(f.status().state, "online");  // an answer is kept
        f.harness.deliverSignals = false;         // the agent does not answer the pause signal

        // The page reads the status as soon as the action's reply reaches it.
        std::optional<LocalHostControlStatusAnswer> next;
        bool replied = false;
        f.wiring->actionHandler()(c.action, [&](LocalHostControlActionResult result) {
            EXPECT_TRUE(result.ok);
            replied = true;
            f.wiring->snapshotProvider()([&next](LocalHostControlStatusAnswer a) { next = std::move(a); });
        });
        f.harness.queue.runPending();
        ASSERT_TRUE(replied);
        ASSERT_TRUE(next);
        EXPECT_NE(std::find(c.states.begin(), c.states.end(), next->snapshot().state), c.states.end())
            << next->snapshot().state;
    }
}

// The page's Start reads the keyring first (off the main thread). A Stop meanwhile, from the page
// or from the window, cancels it: both answers say so, nothing is stored and no agent starts once
// the keyring answers.
TEST(BrowserControlWiring, AStopWhileTheStartWaitsForTheKeyringCancelsIt) {
    using Case = AgentSupervisor::State::Case;
    struct StopCase {
        const char* name;
        std::function<void(WiringFixture&)> stop;
    };
    const StopCase cases[] = {
        {"the page's Stop",
         [](WiringFixture& f) {
             const auto stopped = f.ask(LocalHostControlAction::stop());
             f.harness.queue.runPending();
             EXPECT_EQ(*stopped, (LocalHostControlActionResult{true, BrowserControlWiring::kStartCancelled}));
         }},
        {"the window's Stop", [](WiringFixture& f) { f.harness.supervisor->stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiringFixture f;
        f.finishBackground();
        f.harness.queue.runPending();
        f.tokens->token = test::AgentSupervisorHarness::kToken;
        AgentConfigurationStore().save(f.harness.configuration(), *f.harness.defaults);
        const auto stored = f.harness.defaults->data(AgentConfigurationStore::kDefaultsKey);

        const auto started = f.ask(LocalHostControlAction::start());
        f.harness.queue.runPending();
        ASSERT_EQ(f.background.size(), 1u);  // the keyring read waits
        EXPECT_EQ(f.wiring->snapshot().state, "starting");
        c.stop(f);
        EXPECT_EQ(f.harness.supervisor->state(), Case::stopped);

        f.finishBackground();  // the keyring answers with a token
        f.harness.queue.runPending();
        ASSERT_TRUE(started->has_value());
        EXPECT_EQ(**started, (LocalHostControlActionResult{false, BrowserControlWiring::kStartCancelled}));
        EXPECT_EQ(f.harness.supervisor->state(), Case::stopped);
        EXPECT_FALSE(f.harness.supervisor->agentProcessId());
        EXPECT_FALSE(f.harness.report());
        EXPECT_EQ(f.harness.defaults->data(AgentConfigurationStore::kDefaultsKey), stored);
    }
}

// A Start that finds an agent running or draining starts no second one and says what is so.
TEST(BrowserControlWiring, AStartWithAnAgentAlreadyThereSaysWhatIsSo) {
    struct RunningCase {
        const char* name;
        std::vector<std::string> arguments;
        bool stop;
        LocalHostControlActionResult answer;
    };
    const RunningCase cases[] = {
        {"online", {}, false, {true, "Host is already running."}},
        {"draining", {"--ignore-sigterm"}, true,
         {false, "Host is draining and stopping. Start it again once it has stopped."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiringFixture f;
        f.tokens->token = test::AgentSupervisorHarness::kToken;
        const auto configuration = f.harness.configuration(c.arguments);
        AgentConfigurationStore().save(configuration, *f.harness.defaults);
        f.harness.startAgent(configuration);
        const auto agent = f.harness.supervisor->agentProcessId();
        if (c.stop) {
            f.harness.supervisor->stop();
            ASSERT_TRUE(f.harness.waitForLog("Agent ignores SIGTERM"));
        }
        const auto started = f.ask(LocalHostControlAction::start());
        f.harness.queue.runPending();
        f.finishBackground();
        ASSERT_TRUE(started->has_value());
        EXPECT_EQ(**started, c.answer);
        EXPECT_EQ(f.harness.supervisor->agentProcessId(), agent);
    }
}

TEST(BrowserControlWiring, PairingFromThePageShowsInTheNextStatusAnswer) {
    WiringFixture f;
    f.finishBackground();
    EXPECT_FALSE(f.status().paired);  // an answer is kept
    f.wiring->pair("vt_pair_code", [&](LocalHostControlActionResult result) { EXPECT_TRUE(result.ok); });
    f.finishBackground();
    EXPECT_TRUE(f.status().paired);
}

TEST(BrowserControlWiring, StatusRequestsReadTheKeyringAtMostOncePerRest) {
    WiringFixture f;
    f.finishBackground();  // the read made at creation
    ASSERT_EQ(f.tokens->loads, 1);

    // The token arrives in the keyring from elsewhere, just after a read.
    f.tokens->token = "vt_device_fromElsewhere";
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 1);  // resting: no read per request

    f.harness.queue.advance(BrowserControlWiring::kPairedRefreshRest);
    EXPECT_FALSE(f.status().paired);  // this request starts the read; the next one sees it
    EXPECT_EQ(f.tokens->loads, 2);
    EXPECT_TRUE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 2);
}

TEST(BrowserControlWiring, AKeyringThatDidNotAnswerIsAskedAgainAtTheNextStatusRequest) {
    WiringFixture f;
    f.tokens->locked = true;
    f.tokens->token = "vt_device_behindTheLock";
    f.finishBackground();  // the read made at creation fails
    EXPECT_FALSE(f.status().paired);
    EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 3);  // no rest after a failure

    f.tokens->locked = false;  // unlocked: the next request reads, the one after shows it
    EXPECT_EQ(f.status().keyring, KeyringState::locked);
    const auto recovered = f.status();
    EXPECT_TRUE(recovered.paired);
    EXPECT_EQ(recovered.keyring, KeyringState::paired);
    EXPECT_EQ(f.tokens->loads, 4);
}

// With no page open nothing asks for the status, yet the window shows what the keyring said: a
// read the keyring did not answer is made again shortly by itself, until it answers.
TEST(BrowserControlWiring, AKeyringThatDidNotAnswerIsReadAgainWithoutThePage) {
    WiringFixture f;
    std::vector<KeyringState> told;
    f.tokens->locked = true;
    f.tokens->token = "vt_device_behindTheLock";
    f.finishBackground();  // the read made at creation fails
    ASSERT_EQ(f.tokens->loads, 1);
    EXPECT_EQ(f.wiring->snapshot().keyring, KeyringState::locked);

    f.harness.queue.advance(BrowserControlWiring::kFailedReadRetry - 1ms);
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 1);
    f.harness.queue.advance(1ms);
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 2);  // still locked: asked again later

    f.tokens->locked = false;
    f.harness.queue.advance(BrowserControlWiring::kFailedReadRetry);
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 3);
    EXPECT_EQ(f.wiring->snapshot().keyring, KeyringState::paired);
    EXPECT_TRUE(f.wiring->snapshot().paired);

    // Once it answered, the keyring rests again until a page asks.
    f.harness.queue.advance(10 * BrowserControlWiring::kFailedReadRetry);
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 3);
}

// The status says what the keyring said: "paired" stays as the peers read it, and the page can tell
// a locked, silent or missing keyring from one that holds no item. Until the first read answers,
// the state is "reading", never "not paired".
TEST(BrowserControlWiring, TheStatusCarriesWhatTheKeyringSaid) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<int> failure;
        KeyringState keyring;
    };
    const std::vector<Case> cases = {
        {"a device token", "vt_device_abc", std::nullopt, KeyringState::paired},
        {"no item", std::nullopt, std::nullopt, KeyringState::notPaired},
        {"another program's text", "sk_other", std::nullopt, KeyringState::notDeviceToken},
        {"locked", "vt_device_abc", kSecretKeyringLocked, KeyringState::locked},
        {"stopped", "vt_device_abc", kSecretNotResponding, KeyringState::notAnswering},
        {"no service", std::nullopt, kSecretNoService, KeyringState::noService},
        {"no session bus", std::nullopt, kSecretNoSessionBus, KeyringState::noService},
        {"access refused", "vt_device_abc", kSecretAccessDenied, KeyringState::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiringFixture f;
        f.tokens->token = c.token;
        f.tokens->failure = c.failure;
        const auto before = f.status();  // answered before the read made at creation has answered
        EXPECT_EQ(before.keyring, KeyringState::reading);
        EXPECT_FALSE(before.paired);

        const auto status = f.status();
        EXPECT_EQ(status.keyring, c.keyring);
        EXPECT_EQ(status.paired, c.keyring == KeyringState::paired);
        EXPECT_EQ(status.canStart, c.keyring == KeyringState::paired);
    }
}

TEST(BrowserControlWiring, AWatchedKeyringIsReadWhenItReportsAChangeAndRarelyWhenThePagePolls) {
    WiringFixture f(WiringFixture::Keyring::watched);
    f.finishBackground();  // the read made at creation
    ASSERT_EQ(f.tokens->loads, 1);
    for (int i = 0; i < 5; ++i) {
        f.harness.queue.advance(BrowserControlWiring::kPairedRefreshRest);
        EXPECT_FALSE(f.status().paired);
    }
    EXPECT_EQ(f.tokens->loads, 1);  // polling within the longer rest reads nothing

    // Another program stores the token; the keyring reports it.
    f.tokens->token = "vt_device_fromElsewhere";
    f.keyringChanged();
    f.harness.queue.runPending();
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 2);
    EXPECT_TRUE(f.status().paired);

    // A change reported while a read is under way is read once more: that read may have looked first.
    f.tokens->token.reset();
    f.keyringChanged();
    f.harness.queue.runPending();  // the read starts
    f.keyringChanged();
    f.keyringChanged();
    f.harness.queue.runPending();
    f.finishBackground();  // the read under way, which asks for one more
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 4);
    EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 4);

    // The keyring says nothing when only a token's value is replaced: the page's polling reads again
    // after the longer rest.
    f.tokens->token = "vt_device_rewrittenInPlace";
    f.harness.queue.advance(BrowserControlWiring::kPairedRefreshRestWatched - std::chrono::milliseconds(1));
    EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 4);
    f.harness.queue.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(f.status().paired);  // this request starts the read; the next one sees it
    EXPECT_TRUE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 5);
}

TEST(BrowserControlWiring, AWatchedKeyringIsPolledAgainAfterAFailedReadOrALostWatch) {
    WiringFixture f(WiringFixture::Keyring::watched);
    f.tokens->locked = true;
    f.finishBackground();
    EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 2);  // a keyring that did not answer is asked again at the next request
    f.tokens->locked = false;
    f.tokens->token = "vt_device_behindTheLock";
    EXPECT_FALSE(f.status().paired);
    EXPECT_TRUE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 3);

    // The watch loses its connection and says so once; from then on the page's polling reads.
    *f.watchAlive = false;
    f.keyringChanged();
    f.harness.queue.runPending();
    f.finishBackground();
    EXPECT_EQ(f.tokens->loads, 4);
    f.tokens->token.reset();
    f.harness.queue.advance(BrowserControlWiring::kPairedRefreshRest);
    EXPECT_TRUE(f.status().paired);  // this request starts the read; the next one sees it
    EXPECT_FALSE(f.status().paired);
    EXPECT_EQ(f.tokens->loads, 5);
}

}  // namespace
}  // namespace vintrel
