#pragma once

#include <chrono>
#include <string>
#include <vector>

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

    // Waits up to limit for a client to connect and keeps the connection open, unanswered, until
    // the server goes; whether one came.
    bool acceptOne(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    std::vector<int> accepted_;
    int port_ = 0;
};

}  // namespace vintrel::test
