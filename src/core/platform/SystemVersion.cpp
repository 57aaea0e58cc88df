/*
 * Turns a version text into three numbers by reading dot-separated decimal runs from its start,
 * and gives the running C library's version in that form.
 */
#include "core/platform/SystemVersion.h"

#include <gnu/libc-version.h>

#include <limits>

namespace vintrel {

std::string OperatingSystemVersion::text() const {
    return std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." + std::to_string(patchVersion);
}

OperatingSystemVersion parseOperatingSystemVersion(std::string_view text) {
    std::int64_t numbers[3] = {};
    std::size_t index = 0;
    for (auto& number : numbers) {
        bool sawDigit = false;
        while (index < text.size() && text[index] >= '0' && text[index] <= '9') {
            const int digit = text[index] - '0';
            // On overflow, parsing stops and returns what has been read; the current number keeps
            // the digits read before the overflow.
            if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return {numbers[0], numbers[1], numbers[2]};
            number = number * 10 + digit;
            sawDigit = true;
            ++index;
        }
        // Anything other than a dot after a number ends parsing: "2.35.9000-dev" stops at the
        // hyphen, and "2..5" gives 2.0.0.
        if (!sawDigit || index >= text.size() || text[index] != '.') break;
        ++index;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

OperatingSystemVersion runningSystemVersion() { return parseOperatingSystemVersion(gnu_get_libc_version()); }

}  // namespace vintrel
