/*
 * Sets TCP_DEFER_ACCEPT on the listener, with patience truncated to whole seconds and narrowed to
 * int.
 */
#include "core/platform/DeferAccept.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vintrel {

bool deferAcceptUntilData(int listener, std::chrono::seconds patience) {
    const int seconds = static_cast<int>(patience.count());
    return ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
}

}  // namespace vintrel
