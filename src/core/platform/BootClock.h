#pragma once

#include <chrono>

namespace vintrel {

// The continuous clock (CLOCK_BOOTTIME): monotonic, and unlike the event loop's timers it keeps
// counting while the machine is suspended.
struct BootClock {
    BootClock() = delete;

    // Time since boot, suspended time included.
    static std::chrono::nanoseconds now() noexcept;
};

}  // namespace vintrel
