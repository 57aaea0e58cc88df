/*
 * Converts raw system readings into the snapshot's units. current reads the processor brand,
 * installed memory and the home volume's free space, and from rounds memory to whole GiB and disk
 * to tenths.
 */
#include "core/connectivity/HostHardwareSnapshot.h"

#include <cmath>

#include "core/platform/Paths.h"
#include "core/platform/SystemInfo.h"

namespace vintrel {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

HostHardwareSnapshot HostHardwareSnapshot::from(const std::optional<std::string>& brand, std::uint64_t memoryBytes,
                                                std::optional<std::uint64_t> freeDiskBytes) {
    HostHardwareSnapshot snapshot;
    snapshot.chip = brand.value_or("Unknown processor");
    // 17179869184 bytes gives 16; an unreadable memory size arrives as 0 and gives 0.
    snapshot.ramGB = std::round(static_cast<double>(memoryBytes) / kGiB);
    // Scaling by ten before rounding keeps one decimal: 1.25 GiB becomes round(12.5) = 13, then
    // 1.3.
    if (freeDiskBytes) snapshot.diskFreeGB = std::round(static_cast<double>(*freeDiskBytes) / kGiB * 10) / 10;
    return snapshot;
}

HostHardwareSnapshot HostHardwareSnapshot::current() {
    return from(SystemInfo::processorBrand(), SystemInfo::physicalMemoryBytes().value_or(0),
                SystemInfo::availableDiskBytes(Paths::home()));
}

}  // namespace vintrel
