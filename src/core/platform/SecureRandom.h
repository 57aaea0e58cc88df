#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// Bytes from the system's cryptographically secure generator (the kernel's, through getrandom(2));
// waits until that generator is seeded. Throws SystemError when it fails; never returns predictable
// bytes, and never fewer than count.
Bytes secureRandomBytes(std::size_t count);

// One draw from a generator into buffer[0, size): the number of bytes written (possibly fewer than
// size), or a negated errno value.
using RandomDraw = std::function<long(std::uint8_t* buffer, std::size_t size)>;

// count bytes from draw, drawn again after short draws and EINTR; any other failure throws
// SystemError with its errno. secureRandomBytes(count) is this with getrandom(2).
Bytes drawSecureRandomBytes(std::size_t count, const RandomDraw& draw);

}  // namespace vintrel
