#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "core/connectivity/KeyringState.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

// The part of an earnings snapshot the dashboard shows.
struct EarningsFigure {
    std::string amountText;  // the balance as a US-dollar amount in the user's locale
    std::string orgName;
    bool operator==(const EarningsFigure&) const = default;
};

// The window scene's phase; only an active window keeps the figure fresh.
enum class ScenePhase { active, inactive, background };

// The earnings panel's state: the last figure, the error shown before the first figure, and
// whether a first fetch is in flight.
struct EarningsPanelState {
    std::optional<EarningsFigure> earnings;
    std::optional<std::string> earningsError;
    bool earningsLoading = false;
    bool operator==(const EarningsPanelState&) const = default;
};

// What the earnings block shows.
struct EarningsBlockModel {
    enum class Kind { pairingPrompt, figure, loading, message };
    Kind kind = Kind::pairingPrompt;
    std::string text;     // the prompt, the amount or the message
    std::string caption;  // the organisation's name under the amount
    bool operator==(const EarningsBlockModel&) const = default;
};

// The block's content for a token and a panel state. While the keyring does not answer the figure
// is unavailable, whatever token an earlier read left (not an invitation to pair again); without a
// token the block shows progress while the keyring is first read, else the pairing prompt.
EarningsBlockModel earningsBlockModel(const std::string& deviceToken, const EarningsPanelState& state,
                                      KeyringState keyring = KeyringState::notPaired);

// Keeps the dashboard's earnings figure fresh: once a minute while the window is active and the
// owner of the credential gives a token, backing off to at most 15 minutes while fetches fail,
// every wait randomised by 0.85...1.15, measured on the continuous clock (a wait that ends during
// suspend ends on wake).
// Fetches run off the main thread; their results are applied on the main queue. The token is the
// owner's: read from it whenever a loop starts or a fetch is made, never kept here.
// Owned and driven on the main thread.
class EarningsRefresher {
public:
    // Fetches one figure; throws std::exception (a vintrel::Error gives its localized text).
    using Fetch = std::function<EarningsFigure(const std::string& controlPlaneURL, const std::string& deviceToken)>;
    // The token a fetch may use now, read from its owner; empty: none.
    using Token = std::function<std::string()>;
    // Runs a job on some other thread.
    using RunInBackground = std::function<void(std::function<void()>)>;
    // A fresh factor in 0.85...1.15 for each wait.
    using RandomFactor = std::function<double()>;
    // The continuous clock the waits are measured on (suspended time included).
    using Clock = std::function<std::chrono::nanoseconds()>;

    static constexpr std::chrono::seconds kRefreshInterval{60};
    static constexpr std::chrono::seconds kMaximumBackoff{900};
    // How often a wait looks at the continuous clock: after a wake, a refresh whose time passed
    // while the machine slept runs within this.
    static constexpr std::chrono::seconds kWakeCheckInterval{1};

    // An unset clock is the system's boot-time clock.
    EarningsRefresher(MainQueue& mainQueue, Token token, Fetch fetch, RunInBackground runInBackground,
                      RandomFactor randomFactor = {}, Clock clock = {});
    ~EarningsRefresher();
    EarningsRefresher(const EarningsRefresher&) = delete;
    EarningsRefresher& operator=(const EarningsRefresher&) = delete;

    // Called after every change of state().
    void setOnChange(std::function<void()> onChange);

    // The control-plane address read by each refresh.
    void setControlPlaneURL(std::string url);

    // Ends the running loop and starts a new one when phase differs from the last call's. A new
    // loop refreshes at once when the phase is active and the owner gives a token; otherwise it
    // ends at once.
    void update(ScenePhase phase);

    // The owner's token changed (set, replaced or removed): ends the running loop and starts a new
    // one in the current phase.
    void tokenChanged();

    // Ends the running loop (the window went away). A fetch in flight still lands in state().
    void cancel();

    const EarningsPanelState& state() const { return state_; }
    // The token a fetch would use now: the owner's.
    std::string deviceToken() const { return token_(); }

    // The length of the wait now scheduled, before randomising; nothing while no wait is pending.
    std::optional<std::chrono::seconds> scheduledDelay() const { return scheduledDelay_; }

private:
    void startLoop();
    void refresh(unsigned generation);
    void finishRefresh(unsigned generation, bool ok);
    void changed();

    MainQueue& mainQueue_;
    Token token_;
    Fetch fetch_;
    RunInBackground runInBackground_;
    RandomFactor randomFactor_;
    Clock clock_;
    std::function<void()> onChange_;
    std::string controlPlaneURL_;

    // The phase of the last update(); none before the first.
    std::optional<ScenePhase> phase_;
    unsigned generation_ = 0;
    std::chrono::seconds delay_{kRefreshInterval};
    std::optional<std::chrono::seconds> scheduledDelay_;
    std::unique_ptr<RepeatingTimer> sleep_;
    // Ticks during a wait to catch a due time that passed while the machine was suspended.
    std::unique_ptr<RepeatingTimer> wakeCheck_;
    EarningsPanelState state_;
    // Posted results check this token so that none lands after the refresher is gone.
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
