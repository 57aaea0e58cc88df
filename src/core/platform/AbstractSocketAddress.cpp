/*
 * Builds an abstract Unix socket address, whose name follows a leading zero byte.
 */
#include "core/platform/AbstractSocketAddress.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vintrel {

AbstractSocketAddress AbstractSocketAddress::named(const std::string& name) {
    AbstractSocketAddress result;
    result.address.sun_family = AF_UNIX;
    // One byte of sun_path is kept for that leading zero.
    const auto length = std::min(name.size(), sizeof result.address.sun_path - 1);
    std::memcpy(result.address.sun_path + 1, name.data(), length);
    // size counts only the bytes in use, so no trailing zero becomes part of the name.
    result.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return result;
}

}  // namespace vintrel
