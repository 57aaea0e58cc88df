#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace vintrel {

// A Unix socket address in the abstract namespace: no file, so nothing removed or spelled
// differently on disk changes it, and it goes with the last socket bound to it. Anyone may bind a
// free name: whoever answers there is known only by its peer credentials.
struct AbstractSocketAddress {
    sockaddr_un address{};
    socklen_t size = 0;

    // The address named name (without the leading NUL byte; cut to fit sun_path).
    static AbstractSocketAddress named(const std::string& name);
    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&address); }
};

}  // namespace vintrel
