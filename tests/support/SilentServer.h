#pragma once

#include <string>

namespace vintrel::test {

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them) but never reads or
// answers: requests to it can only end by time-out.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const noexcept { return port_; }
    // "<scheme>://127.0.0.1:<port>"
    std::string url(const std::string& scheme = "http") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vintrel::test
