#include "core/hosting/HostPowerSource.h"

#include <string>

#include "core/platform/Sysfs.h"

namespace vintrel {

namespace {

// Supplies that feed the machine from outside: wall adapters, USB (including USB-C/PD) and charging pads.
bool isExternalSupplyType(const std::string& type) {
    return type == "Mains" || type == "USB" || type.starts_with("USB_") || type == "Wireless";
}

}  // namespace

std::filesystem::path HostPowerSource::defaultRoot() { return "/sys/class/power_supply"; }

bool HostPowerSource::isOnBattery() { return isOnBattery(defaultRoot()); }

bool HostPowerSource::isOnBattery(const std::filesystem::path& powerSupplyRoot) {
    bool externalOnline = false;
    bool batteryDischarging = false;
    for (const auto& supply : sysfs::entries(powerSupplyRoot)) {
        const auto type = sysfs::readAttribute(supply / "type");
        if (!type) continue;
        if (isExternalSupplyType(*type)) {
            if (sysfs::readAttribute(supply / "online") == "1") externalOnline = true;
        } else if (*type == "Battery") {
            // A wireless mouse or headset reports its own battery with scope "Device"; it says
            // nothing about what powers this machine.
            if (sysfs::readAttribute(supply / "scope") == "Device") continue;
            if (sysfs::readAttribute(supply / "status") == "Discharging") batteryDischarging = true;
        }
    }
    return batteryDischarging && !externalOnline;
}

}  // namespace vintrel
