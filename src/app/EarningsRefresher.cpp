#include "app/EarningsRefresher.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <random>
#include <utility>

#include "app/BackgroundJobs.h"
#include "app/ErrorText.h"
#include "core/platform/BootClock.h"

namespace vintrel {

EarningsBlockModel earningsBlockModel(const std::string& deviceToken, const EarningsPanelState& state,
                                      KeyringState keyring) {
    // A keyring that has not answered says nothing of the pairing: no figure, no failed fetch and
    // no invitation to pair, whatever token an earlier read left.
    switch (keyring) {
        case KeyringState::locked:
        case KeyringState::notAnswering:
        case KeyringState::noService:
        case KeyringState::unreadable:
            return {EarningsBlockModel::Kind::message, "Earnings unavailable", ""};
        case KeyringState::reading:
            if (deviceToken.empty()) return {EarningsBlockModel::Kind::loading, "", ""};
            break;
        case KeyringState::paired:
        case KeyringState::notPaired:
        case KeyringState::notDeviceToken:
        case KeyringState::notText:
            break;
    }
    if (deviceToken.empty()) {
        return {EarningsBlockModel::Kind::pairingPrompt, "Pair this computer in Settings to see earnings", ""};
    }
    if (state.earnings) {
        return {EarningsBlockModel::Kind::figure, state.earnings->amountText, state.earnings->orgName};
    }
    if (state.earningsLoading) {
        return {EarningsBlockModel::Kind::loading, "", ""};
    }
    return {EarningsBlockModel::Kind::message, state.earningsError.value_or("Earnings unavailable"), ""};
}

namespace {

double uniformFactor() {
    thread_local std::mt19937 generator{std::random_device{}()};
    // The upper bound is nudged past 1.15 so that 1.15 itself can be drawn.
    std::uniform_real_distribution<double> distribution(0.85, std::nextafter(1.15, 2.0));
    return distribution(generator);
}

}  // namespace

EarningsRefresher::EarningsRefresher(MainQueue& mainQueue, Token token, Fetch fetch, RunInBackground runInBackground,
                                     RandomFactor randomFactor, Clock clock)
    : mainQueue_(mainQueue),
      token_(std::move(token)),
      fetch_(std::move(fetch)),
      runInBackground_(std::move(runInBackground)),
      randomFactor_(randomFactor ? std::move(randomFactor) : RandomFactor(uniformFactor)),
      clock_(clock ? std::move(clock) : Clock(&BootClock::now)) {}

EarningsRefresher::~EarningsRefresher() { cancel(); }

void EarningsRefresher::setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

void EarningsRefresher::setControlPlaneURL(std::string url) { controlPlaneURL_ = std::move(url); }

void EarningsRefresher::update(ScenePhase phase) {
    if (phase_ == phase) {
        return;
    }
    phase_ = phase;
    cancel();
    startLoop();
}

void EarningsRefresher::tokenChanged() {
    if (!phase_) return;  // no loop before the first update()
    cancel();
    startLoop();
}

void EarningsRefresher::cancel() {
    ++generation_;
    if (sleep_) {
        sleep_->cancel();
        sleep_.reset();
    }
    if (wakeCheck_) {
        wakeCheck_->cancel();
        wakeCheck_.reset();
    }
    scheduledDelay_.reset();
}

void EarningsRefresher::startLoop() {
    // The token is tested only here; a new token restarts the loop through tokenChanged().
    if (phase_ != ScenePhase::active || token_().empty()) {
        changed();  // the block switches between prompt and figure with the token
        return;
    }
    delay_ = kRefreshInterval;
    refresh(generation_);
}

void EarningsRefresher::refresh(unsigned generation) {
    std::string token = token_();
    if (token.empty()) {
        state_.earnings.reset();
        state_.earningsError.reset();
        changed();
        finishRefresh(generation, false);
        return;
    }
    if (state_.earningsLoading) {
        // A first fetch is still in flight; this round counts as a failure.
        finishRefresh(generation, false);
        return;
    }
    state_.earningsLoading = !state_.earnings.has_value();
    changed();

    struct Fetched {
        std::optional<EarningsFigure> figure;
        std::string failure;
    };
    const auto work = [fetch = fetch_, url = controlPlaneURL_, token = std::move(token)] {
        Fetched fetched;
        try {
            fetched.figure = fetch(url, token);
        } catch (const std::exception& error) {
            fetched.failure = errorText(error);
        } catch (...) {
            fetched.failure = "Earnings unavailable";
        }
        return fetched;
    };
    // The queue outlives every refresher: both belong to the application.
    BackgroundJobs::runThenPost(runInBackground_, mainQueue_, lifetime_, work, [this, generation](const Fetched& fetched) {
        // A replaced loop's result still lands in the view state.
        if (fetched.figure) {
            state_.earnings = fetched.figure;
            state_.earningsError.reset();
        } else if (!state_.earnings) {
            state_.earningsError = fetched.failure;
        }
        state_.earningsLoading = false;
        changed();
        finishRefresh(generation, fetched.figure.has_value());
    });
}

void EarningsRefresher::finishRefresh(unsigned generation, bool ok) {
    if (generation != generation_ || phase_ != ScenePhase::active) {
        return;  // this loop was cancelled or replaced
    }
    if (ok) {
        delay_ = kRefreshInterval;
    } else {
        delay_ = std::clamp(delay_ * 2, std::chrono::seconds(kRefreshInterval), std::chrono::seconds(kMaximumBackoff));
    }
    scheduledDelay_ = delay_;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::milli>(std::chrono::milliseconds(delay_).count() * randomFactor_()));
    const auto alive = lifetime_.watch();
    const auto due = clock_() + wait;
    // The event loop's timer stops counting while the machine is suspended; the wake check sees
    // the continuous clock pass the due time and ends the wait then. Whichever comes first ends it.
    const auto wake = [this, alive, generation] {
        // One-shot: the wait ends with the first tick of either timer. The next round runs in its
        // own turn, so no timer is replaced from inside its own tick.
        sleep_->cancel();
        wakeCheck_->cancel();
        mainQueue_.post([this, alive, generation] {
            if (alive.expired() || generation != generation_) {
                return;
            }
            scheduledDelay_.reset();
            refresh(generation);
        });
    };
    sleep_ = mainQueue_.scheduleRepeating(wait, wake);
    wakeCheck_ = mainQueue_.scheduleRepeating(kWakeCheckInterval, [this, wake, due] {
        if (clock_() >= due) wake();
    });
}

void EarningsRefresher::changed() {
    if (onChange_) {
        onChange_();
    }
}

}  // namespace vintrel
