/*
 * Gets the session idle time, divides its count by 1000 to get seconds, and compares the result
 * with a threshold.
 */
#include "core/hosting/HostUserPresenceIdleDetector.h"

#include "core/platform/SessionIdleTime.h"

namespace vintrel {

bool HostUserPresenceIdleDetector::isUserActivelyUsingMac(double idleThresholdSeconds) {
    std::optional<double> idleSeconds;
    // When no idle source answers, idleSeconds stays empty, which isInUse treats as in use.
    if (const auto idle = session_idle::idleTime()) idleSeconds = static_cast<double>(idle->count()) / 1000.0;
    return isInUse(idleSeconds, idleThresholdSeconds);
}

bool HostUserPresenceIdleDetector::isInUse(std::optional<double> idleSeconds, double idleThresholdSeconds) {
    return !idleSeconds || *idleSeconds < idleThresholdSeconds;
}

}  // namespace vintrel
