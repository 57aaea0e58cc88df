#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

// What this machine offers, as told to the control plane and the agent.
struct HostHardwareSnapshot {
    // The processor brand string, or "Unknown processor" when it cannot be read: this build runs on
    // any vendor's processor, so a missing name says nothing about whose chip it is.
    std::string chip;
    // Installed memory in GiB, rounded to a whole number (halves away from zero).
    double ramGB = 0;
    // Free space of the volume holding the home folder in GiB, one decimal; nothing when unreadable.
    std::optional<double> diskFreeGB;

    // Read fresh from the system on each call; never fails.
    static HostHardwareSnapshot current();

    // The snapshot for these raw readings (brand, memory bytes, free bytes).
    static HostHardwareSnapshot from(const std::optional<std::string>& brand, std::uint64_t memoryBytes,
                                     std::optional<std::uint64_t> freeDiskBytes);

    friend bool operator==(const HostHardwareSnapshot&, const HostHardwareSnapshot&) = default;
};

}  // namespace vintrel
