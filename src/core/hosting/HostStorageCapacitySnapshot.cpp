/*
 * Measures the volume under a path with statvfs and turns its byte counts into GB sizes rounded to
 * one decimal, a system reserve and a work-allocation range. The range's minimum is fixed at 20
 * GB, and its maximum is never below that.
 */
#include "core/hosting/HostStorageCapacitySnapshot.h"

#include <algorithm>
#include <cmath>

#include <sys/statvfs.h>

namespace vintrel {

namespace {

constexpr double kBytesPerGB = 1073741824.0;  // 2^30
constexpr std::int64_t kMinimumWorkAllocationGB = 20;

double roundedToOneDecimal(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

HostStorageCapacitySnapshot HostStorageCapacitySnapshot::current(const std::string& homePath) {
    struct statvfs info {};
    if (::statvfs(homePath.c_str(), &info) != 0) {
        return fromByteCounts(std::nullopt, std::nullopt);
    }
    const std::uint64_t fragmentSize = info.f_frsize;
    // Both counts are in fragment units (f_frsize) and are multiplied in 64 bits; f_bavail is the
    // space available to unprivileged users.
    return fromByteCounts(static_cast<std::uint64_t>(info.f_blocks) * fragmentSize,
                          static_cast<std::uint64_t>(info.f_bavail) * fragmentSize);
}

HostStorageCapacitySnapshot HostStorageCapacitySnapshot::fromByteCounts(std::optional<std::uint64_t> totalBytes,
                                                                        std::optional<std::uint64_t> freeBytes) {
    const double free = static_cast<double>(freeBytes.value_or(0));
    const double total = totalBytes ? static_cast<double>(*totalBytes) : free;
    const double totalGB = total / kBytesPerGB;
    const double freeGB = free / kBytesPerGB;

    // Reserve and maximum come from the unrounded sizes; only the shown sizes are rounded.
    const std::int64_t reserve = std::clamp<std::int64_t>(std::llround(0.08 * totalGB), 15, 80);
    const auto wholeFreeGB = static_cast<std::int64_t>(std::floor(freeGB));
    // A 500 GB volume with 200.7 GB free gives max(20, 200 - 40) = 160. A full volume or a failed
    // query still offers 20.
    const std::int64_t maximum = std::max(kMinimumWorkAllocationGB, wholeFreeGB - reserve);

    return HostStorageCapacitySnapshot{roundedToOneDecimal(totalGB), roundedToOneDecimal(freeGB), reserve,
                                       kMinimumWorkAllocationGB, maximum};
}

}  // namespace vintrel
