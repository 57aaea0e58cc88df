/*
 * Reads CLOCK_BOOTTIME and returns it as one nanosecond count, seconds and nanoseconds added
 * together.
 */
#include "core/platform/BootClock.h"

#include <time.h>

namespace vintrel {

std::chrono::nanoseconds BootClock::now() noexcept {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace vintrel
