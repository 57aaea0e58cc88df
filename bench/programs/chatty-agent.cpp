// A stand-in agent for bench/agent-output-load: prints ordinary output lines at a given rate, or
// as fast as it can, until it is told to stop.
//   chatty-agent idle | chatty-agent RATE (lines per second) | chatty-agent max
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

namespace {
volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);
    const char* mode = argc > 1 ? argv[1] : "idle";
    long line = 0;
    if (std::strcmp(mode, "idle") == 0) {
        while (stopping == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }
    if (std::strcmp(mode, "max") == 0) {
        while (stopping == 0) {
            if (std::printf("job %ld: processed chunk with some ordinary agent output\n", line++) < 0) break;
        }
        return 0;
    }
    const long rate = std::max(1L, std::atol(mode));
    const auto period = std::chrono::nanoseconds(1'000'000'000L / rate);
    auto next = std::chrono::steady_clock::now();
    while (stopping == 0) {
        std::printf("job %ld: processed chunk with some ordinary agent output\n", line++);
        std::fflush(stdout);
        next += period;
        std::this_thread::sleep_until(next);
    }
    return 0;
}
