/*
 * Polls a condition on the calling thread against a steady-clock deadline and sleeps for rest
 * between asks.
 */
#include "support/WaitUntil.h"

#include <thread>

namespace vintrel::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience,
               std::chrono::microseconds rest) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        // One last ask after the deadline, so a condition that became true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(rest);
    }
    return true;
}

}  // namespace vintrel::test
