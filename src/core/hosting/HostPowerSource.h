#pragma once

#include <filesystem>

namespace vintrel {

// Whether the machine currently runs on battery, read from the kernel's power-supply class.
// The supervisor pauses new work on battery when the configuration asks for it.
class HostPowerSource {
public:
    HostPowerSource() = delete;

    // The system's power-supply folder.
    static std::filesystem::path defaultRoot();

    // True when the system runs on battery now (see the rooted overload for the rule).
    static bool isOnBattery();

    // True exactly when no external supply (type "Mains", "USB", "USB_..." or "Wireless") reports
    // online=1 and at least one system battery (type "Battery", scope not "Device") is "Discharging".
    // A missing, empty or unreadable tree counts as mains power.
    static bool isOnBattery(const std::filesystem::path& powerSupplyRoot);
};

}  // namespace vintrel
