#pragma once

#include <optional>

namespace vintrel {

// Decides from the keyboard and mouse idle time whether the operator is using the machine; the
// supervisor picks the in-use or the idle CPU budget by it.
class HostUserPresenceIdleDetector {
public:
    HostUserPresenceIdleDetector() = delete;

    // Seconds without input after which the operator counts as away.
    static constexpr double defaultIdleThresholdSeconds = 90.0;

    // True when the operator is using the machine now: the session's idle time (session_idle::idleTime:
    // GNOME, freedesktop, then X11) is below the threshold, or no source can tell.
    static bool isUserActivelyUsingMac(double idleThresholdSeconds = defaultIdleThresholdSeconds);

    // The rule itself: in use when idleSeconds is unknown or below the threshold (exactly the
    // threshold is idle).
    static bool isInUse(std::optional<double> idleSeconds, double idleThresholdSeconds);
};

}  // namespace vintrel
