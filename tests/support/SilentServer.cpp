/*
 * Opens a loopback TCP listener on a port the kernel picks and accepts connections on request
 * without ever reading from or writing to them, so a client talking to it waits until its own
 * time-out. The constructor binds the listener and reads back its port. acceptOne keeps each
 * accepted descriptor in accepted_, and the destructor closes them together with the listener.
 */
#include "support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vintrel::test {

SilentServer::SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("silent server: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero port in address lets bind pick a free one, and getsockname then writes the chosen
    // port back into address. Any failure closes the socket before throwing, because a destructor
    // never runs for a constructor that throws.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd_);
        throw std::runtime_error("silent server: bind");
    }
    port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    for (const int connection : accepted_) ::close(connection);
    ::close(fd_);
}

bool SilentServer::acceptOne(std::chrono::milliseconds limit) {
    pollfd waiting{fd_, POLLIN, 0};
    // poll returns 1 only when a connection is pending. A time-out (0) or an error (-1) gives
    // false without ever blocking in accept4.
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    accepted_.push_back(connection);
    return true;
}

std::string SilentServer::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vintrel::test
