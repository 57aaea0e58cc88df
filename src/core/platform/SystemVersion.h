#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vintrel {

// An operating-system version as three numbers.
struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    // "major.minor.patch" in decimal.
    std::string text() const;
    friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// The version that decides whether a release's binaries can run here: on Linux the C library's
// (gnu_get_libc_version(), for example "2.36" -> 2.36.0). Safe to call from any thread.
OperatingSystemVersion runningSystemVersion();

// Reads up to three leading dot-separated numbers of a version text; missing or unreadable numbers
// are 0 ("2.36" -> 2.36.0, "2.35.9000-dev" -> 2.35.9000).
OperatingSystemVersion parseOperatingSystemVersion(std::string_view text);

}  // namespace vintrel
