/*
 * Fake thermal source driven by the test: startObserving keeps the handler and calls it with the
 * current level at once; report reaches that handler only while observing, while reportLate
 * reaches it whenever one was ever kept.
 */
#include "support/FakeThermalStateObserving.h"

namespace vintrel::test {

void FakeThermalStateObserving::startObserving(std::function<void(ThermalPressureLevel)> handler) {
    handler_ = std::move(handler);
    observing_ = true;
    handler_(level_);
}

void FakeThermalStateObserving::stopObserving() {
    observing_ = false;
    ++stopCount_;
}

void FakeThermalStateObserving::report(ThermalPressureLevel level) {
    level_ = level;
    if (observing_ && handler_) handler_(level);
}

void FakeThermalStateObserving::reportLate(ThermalPressureLevel level) {
    level_ = level;
    if (handler_) handler_(level);
}

}  // namespace vintrel::test
