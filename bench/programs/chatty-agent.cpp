// A stand-in agent for the benches that load the host with agent output: prints ordinary output lines
// at a given rate, or as fast as it can, until it is told to stop; or writes a fixed number of lines
// and exits.
//   chatty-agent idle | chatty-agent RATE (lines per second) | chatty-agent max
//   chatty-agent lines COUNT     COUNT lines, one write(2) per line
//   chatty-agent chunks COUNT    COUNT lines in 64 KiB writes (whole lines each)
//   chatty-agent nul             NUL bytes in 64 KiB writes, never a line feed, until told to stop
// A leading `--core N` moves the agent onto core N first (a host's child inherits the host's core;
// the benches run the writer beside the host, not on its core).
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

constexpr std::size_t kChunkBytes = 64 * 1024;

std::string floodLine(long index) {
    return "2026-12-14T10:00:00Z INFO job " + std::to_string(index) + " frame 567 encoded in 12 ms\n";
}

bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// COUNT numbered lines, each in its own write or packed into chunks of at most 64 KiB.
int flood(long count, bool chunked) {
    std::string pending;
    pending.reserve(kChunkBytes);
    for (long index = 0; index < count && stopping == 0; ++index) {
        const std::string line = floodLine(index);
        if (!chunked) {
            if (!writeAll(line)) return 1;
            continue;
        }
        if (pending.size() + line.size() > kChunkBytes) {
            if (!writeAll(pending)) return 1;
            pending.clear();
        }
        pending += line;
    }
    return writeAll(pending) ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 2 && std::strcmp(argv[1], "--core") == 0) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        CPU_SET(std::atoi(argv[2]), &cores);
        if (::sched_setaffinity(0, sizeof cores, &cores) != 0) {
            std::perror("chatty-agent: sched_setaffinity");
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    const char* mode = argc > 1 ? argv[1] : "idle";
    long line = 0;
    if (std::strcmp(mode, "idle") == 0) {
        while (stopping == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    }
    if (std::strcmp(mode, "lines") == 0 || std::strcmp(mode, "chunks") == 0) {
        return flood(argc > 2 ? std::atol(argv[2]) : 1'000'000, std::strcmp(mode, "chunks") == 0);
    }
    if (std::strcmp(mode, "nul") == 0) {
        const std::string zeros(kChunkBytes, '\0');
        while (stopping == 0 && writeAll(zeros)) {
        }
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
