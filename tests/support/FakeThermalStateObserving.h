#pragma once

#include <functional>

#include "core/hosting/ThermalPressureMonitor.h"

namespace vintrel::test {

// A thermal source driven by the test: report() hands a level to the observer, if one observes.
class FakeThermalStateObserving final : public ThermalStateObserving {
public:
    ThermalPressureLevel currentLevel() const override { return level_; }
    // Reports the current level at once, like the real monitor's first call.
    void startObserving(std::function<void(ThermalPressureLevel)> handler) override;
    void stopObserving() override;

    // Sets the level and tells the observer.
    void report(ThermalPressureLevel level);
    // Calls the handler kept from the last observation even when observing stopped (a late report).
    void reportLate(ThermalPressureLevel level);

    bool isObserving() const { return observing_; }
    int stopCount() const { return stopCount_; }

private:
    ThermalPressureLevel level_ = ThermalPressureLevel::nominal;
    std::function<void(ThermalPressureLevel)> handler_;
    bool observing_ = false;
    int stopCount_ = 0;
};

}  // namespace vintrel::test
