#pragma once

#include <cstddef>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// Bytes from the system's cryptographically secure generator (OpenSSL RAND_bytes).
// Throws SystemError when the generator fails; never returns predictable bytes.
Bytes secureRandomBytes(std::size_t count);

}  // namespace vintrel
