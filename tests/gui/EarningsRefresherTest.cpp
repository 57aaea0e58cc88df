#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>

#include "app/EarningsRefresher.h"
#include "core/platform/Error.h"
#include "support/HeldJobs.h"
#include "support/ManualMainQueue.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

class RejectedError : public Error {
public:
    std::string localizedDescription() const override { return "Could not load earnings: device revoked"; }
};

// A control plane whose answers the test scripts; background jobs wait until the test runs them.
struct Fixture {
    test::ManualMainQueue queue;
    test::HeldJobs background;
    std::deque<bool> answers;  // true: success, false: rejection
    std::vector<std::string> requests;
    double factor = 1.0;
    // The owner's token and the window's phase, as the application holds them.
    std::string token;
    std::optional<ScenePhase> phase;
    EarningsRefresher refresher{
        queue, [this] { return token; },
        [this](const std::string& url, const std::string& token) {
            requests.push_back(url + " " + token);
            const bool ok = answers.empty() ? false : answers.front();
            if (!answers.empty()) answers.pop_front();
            if (!ok) throw RejectedError();
            return EarningsFigure{"$" + std::to_string(requests.size()), "Acme"};
        },
        [this](std::function<void()> job) { background.push_back(std::move(job)); },
        [this] { return factor; }};

    Fixture() { refresher.setControlPlaneURL("https://cp.test"); }

    // What the application does when the token or the phase changes: a new phase restarts the
    // loop (which reads the token then), a new token alone restarts it too.
    void show(const std::string& nextToken, ScenePhase nextPhase) {
        const bool newToken = nextToken != token;
        token = nextToken;
        if (nextPhase != phase) {
            phase = nextPhase;
            refresher.update(nextPhase);
        } else if (newToken) {
            refresher.tokenChanged();
        }
    }

    // Runs the fetches waiting in the background and applies their results.
    void finishFetches() { test::runHeldJobs(background, queue); }
    // Moves the clock, then completes whatever fetch the timer started.
    void wait(std::chrono::seconds by) {
        queue.advance(by);
        finishFetches();
    }
};

TEST(EarningsRefresher, EmptyTokenShowsThePairingPromptWithoutARequest) {
    Fixture f;
    f.show("", ScenePhase::active);
    f.wait(3600s);
    EXPECT_TRUE(f.requests.empty());
    EXPECT_EQ(earningsBlockModel("", f.refresher.state()).text, "Pair this computer in Settings to see earnings");
    EXPECT_FALSE(f.refresher.scheduledDelay().has_value());
}

// Without a token the block invites pairing only when the keyring answered; a keyring still being
// read shows progress and one that does not answer leaves the figure unavailable, token or not.
TEST(EarningsRefresher, WithoutATokenTheBlockFollowsWhatTheKeyringSaid) {
    struct Case {
        KeyringState keyring;
        EarningsBlockModel::Kind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {KeyringState::notPaired, EarningsBlockModel::Kind::pairingPrompt, "Pair this computer in Settings to see earnings"},
        {KeyringState::notDeviceToken, EarningsBlockModel::Kind::pairingPrompt,
         "Pair this computer in Settings to see earnings"},
        {KeyringState::notText, EarningsBlockModel::Kind::pairingPrompt, "Pair this computer in Settings to see earnings"},
        {KeyringState::reading, EarningsBlockModel::Kind::loading, ""},
        {KeyringState::locked, EarningsBlockModel::Kind::message, "Earnings unavailable"},
        {KeyringState::notAnswering, EarningsBlockModel::Kind::message, "Earnings unavailable"},
        {KeyringState::noService, EarningsBlockModel::Kind::message, "Earnings unavailable"},
        {KeyringState::unreadable, EarningsBlockModel::Kind::message, "Earnings unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(keyringStateName(c.keyring)));
        const auto model = earningsBlockModel("", EarningsPanelState{}, c.keyring);
        EXPECT_EQ(model.kind, c.kind);
        EXPECT_EQ(model.text, c.text);
        // A token held from an earlier read shows what its fetch found only while the keyring
        // answers: a keyring that does not answer leaves the figure unavailable, not a failed fetch.
        EarningsPanelState failedFetch;
        failedFetch.earningsError = "Could not reach the control plane for earnings: Failed to connect";
        const bool silent = c.keyring != KeyringState::reading && !keyringAnswered(c.keyring);
        EXPECT_EQ(earningsBlockModel("vt_device_a", failedFetch, c.keyring).text,
                  silent ? "Earnings unavailable" : *failedFetch.earningsError);
    }
}

TEST(EarningsRefresher, FirstFetchShowsProgressThenTheFigureAndRepeatsEveryMinute) {
    Fixture f;
    f.answers = {true, true};
    f.show("vt_device_a", ScenePhase::active);
    EXPECT_TRUE(f.refresher.state().earningsLoading);
    EXPECT_EQ(earningsBlockModel("vt_device_a", f.refresher.state()).kind, EarningsBlockModel::Kind::loading);
    f.finishFetches();
    ASSERT_EQ(f.requests, std::vector<std::string>{"https://cp.test vt_device_a"});
    EXPECT_EQ(f.refresher.state().earnings, (EarningsFigure{"$1", "Acme"}));
    EXPECT_FALSE(f.refresher.state().earningsLoading);
    EXPECT_EQ(f.refresher.scheduledDelay(), 60s);

    f.wait(59s);
    EXPECT_EQ(f.requests.size(), 1u);
    f.wait(1s);
    EXPECT_EQ(f.requests.size(), 2u);
    // Later refreshes run behind the figure: no progress indicator.
    EXPECT_EQ(f.refresher.state().earnings, (EarningsFigure{"$2", "Acme"}));
}

TEST(EarningsRefresher, FailuresBackOffToAQuarterHourAndOneSuccessResets) {
    Fixture f;
    f.answers = {false, false, false, false, false, true, false};
    f.show("vt_device_a", ScenePhase::active);
    f.finishFetches();
    EXPECT_EQ(f.refresher.state().earningsError, "Could not load earnings: device revoked");
    EXPECT_EQ(earningsBlockModel("vt_device_a", f.refresher.state()).text, "Could not load earnings: device revoked");

    const std::chrono::seconds expected[] = {120s, 240s, 480s, 900s, 900s};
    for (auto delay : expected) {
        EXPECT_EQ(f.refresher.scheduledDelay(), delay);
        const auto before = f.requests.size();
        f.wait(delay - 1s);
        EXPECT_EQ(f.requests.size(), before) << "refreshed early at " << delay.count();
        f.wait(1s);
        EXPECT_EQ(f.requests.size(), before + 1);
    }
    // The sixth answer succeeded: back to one minute, error gone.
    EXPECT_EQ(f.refresher.scheduledDelay(), 60s);
    EXPECT_FALSE(f.refresher.state().earningsError.has_value());
    // A failure behind a figure is not shown, only backed off.
    f.wait(60s);
    EXPECT_EQ(f.refresher.state().earnings, (EarningsFigure{"$6", "Acme"}));
    EXPECT_FALSE(f.refresher.state().earningsError.has_value());
    EXPECT_EQ(f.refresher.scheduledDelay(), 120s);
}

TEST(EarningsRefresher, EveryWaitIsScaledByTheRandomFactor) {
    for (double factor : {0.85, 1.15}) {
        Fixture f;
        f.factor = factor;
        f.answers = {true, true};
        f.show("vt_device_a", ScenePhase::active);
        f.finishFetches();
        const auto due = std::chrono::milliseconds(static_cast<long>(60000 * factor));
        f.queue.advance(due - 1ms);
        f.finishFetches();
        EXPECT_EQ(f.requests.size(), 1u) << factor;
        f.queue.advance(1ms);
        f.finishFetches();
        EXPECT_EQ(f.requests.size(), 2u) << factor;
    }
}

TEST(EarningsRefresher, LeavingTheActivePhaseStopsAndReturningRefreshesAtOnce) {
    Fixture f;
    f.answers = {true, true};
    f.show("vt_device_a", ScenePhase::active);
    f.finishFetches();
    f.show("vt_device_a", ScenePhase::inactive);
    f.wait(3600s);
    EXPECT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.refresher.state().earnings, (EarningsFigure{"$1", "Acme"}));  // the figure stays

    f.show("vt_device_a", ScenePhase::active);
    f.finishFetches();
    EXPECT_EQ(f.requests.size(), 2u);
    EXPECT_EQ(f.queue.activeTimerCount(), 2u);  // exactly one loop is waiting: its timer and its wake check
}

TEST(EarningsRefresher, ANewTokenRestartsTheLoopAndARemovedOneKeepsTheFigureUnseen) {
    Fixture f;
    f.answers = {true, true};
    f.show("vt_device_a", ScenePhase::active);
    f.finishFetches();
    f.show("", ScenePhase::active);
    f.wait(3600s);
    EXPECT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(earningsBlockModel("", f.refresher.state()).kind, EarningsBlockModel::Kind::pairingPrompt);
    EXPECT_TRUE(f.refresher.state().earnings.has_value());

    f.show("vt_device_b", ScenePhase::active);
    EXPECT_EQ(earningsBlockModel("vt_device_b", f.refresher.state()).kind, EarningsBlockModel::Kind::figure);
    f.finishFetches();
    EXPECT_EQ(f.requests.back(), "https://cp.test vt_device_b");
}

// The refresher keeps no token of its own: every fetch reads the owner's, so a fetch never uses a
// token the owner has since replaced, even before the owner says so.
TEST(EarningsRefresher, EveryFetchUsesTheOwnersTokenOfTheMoment) {
    Fixture f;
    f.answers = {true, true};
    f.show("vt_device_a", ScenePhase::active);
    f.finishFetches();
    f.token = "vt_device_b";  // replaced; the owner has not told the refresher yet
    EXPECT_EQ(f.refresher.deviceToken(), "vt_device_b");
    f.wait(60s);
    EXPECT_EQ(f.requests, (std::vector<std::string>{"https://cp.test vt_device_a", "https://cp.test vt_device_b"}));
}

TEST(EarningsRefresher, AReplacedLoopsFetchStillLandsAndNoSecondFirstFetchStarts) {
    Fixture f;
    f.answers = {true, true};
    f.show("vt_device_a", ScenePhase::active);
    ASSERT_EQ(f.background.size(), 1u);  // first fetch in flight
    f.show("vt_device_b", ScenePhase::active);
    // The new loop finds a first fetch running and does not start another one.
    EXPECT_EQ(f.background.size(), 1u);
    EXPECT_EQ(f.refresher.scheduledDelay(), 120s);
    f.finishFetches();
    EXPECT_EQ(f.refresher.state().earnings, (EarningsFigure{"$1", "Acme"}));
    EXPECT_EQ(f.queue.activeTimerCount(), 2u);  // the replaced loop ended instead of waiting (one wait: two timers)
}

TEST(EarningsRefresher, NoResultLandsAfterTheRefresherIsGone) {
    test::ManualMainQueue queue;
    std::function<void()> job;
    {
        EarningsRefresher refresher(
            queue, [] { return std::string("vt_device_a"); },
            [](const std::string&, const std::string&) { return EarningsFigure{"$1", "Acme"}; },
            [&job](std::function<void()> j) { job = std::move(j); });
        refresher.update(ScenePhase::active);
    }
    ASSERT_TRUE(job);
    job();
    EXPECT_EQ(queue.runPending(), 1);  // the result arrives and is dropped without touching freed memory
}

// The wait is measured on the continuous clock: when the machine wakes after the refresh was
// due, the refresh runs at once instead of the event loop's paused timer running its remainder.
TEST(EarningsRefresher, ARefreshThatFellDueDuringSuspendRunsOnWake) {
    test::ManualMainQueue queue;
    std::chrono::nanoseconds suspended{0};
    int fetches = 0;
    EarningsRefresher refresher(
        queue, [] { return std::string("vt_device_a"); },
        [&](const std::string&, const std::string&) {
            ++fetches;
            return EarningsFigure{"$1", "Acme"};
        },
        [](std::function<void()> job) { job(); }, [] { return 1.0; },
        [&] { return std::chrono::nanoseconds(queue.now()) + suspended; });
    refresher.update(ScenePhase::active);
    queue.runPending();
    ASSERT_EQ(fetches, 1);
    ASSERT_EQ(refresher.scheduledDelay(), EarningsRefresher::kRefreshInterval);

    queue.advance(10s);
    suspended = std::chrono::minutes(5);  // the lid closed for five minutes; the loop's timers did not run
    EXPECT_EQ(fetches, 1);
    queue.advance(EarningsRefresher::kWakeCheckInterval);
    EXPECT_EQ(fetches, 2);
    // The next wait is a fresh one: nothing more until its own time.
    queue.advance(50s);
    EXPECT_EQ(fetches, 2);
    queue.advance(10s);
    EXPECT_EQ(fetches, 3);
}

}  // namespace
}  // namespace vintrel
