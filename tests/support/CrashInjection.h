#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vintrel::test {

// Where to stop a program and what to count: see support/crash-shim/CrashPointShim.c.
struct CrashRunOptions {
    std::filesystem::path onlyUnder;       // count only steps on paths in this folder (empty: all)
    bool tornWrite = false;                // a write at the crash point lands half of its bytes first
    std::vector<std::string> environment = {};  // NAME=VALUE entries added to this process's environment
};

// How a program run under the crash shim ended.
struct CrashRunResult {
    bool killedAtCrashPoint = false;  // the shim stopped it with SIGKILL
    int exitCode = -1;                // its exit status when it ended by itself, else -1
    std::uint64_t stepsReached = 0;   // counted steps it reached, the fatal one included
    std::string output;               // its standard output and error
};

// Runs arguments (a program path and its arguments) to its end with the crash shim preloaded,
// killed just before its crashAt-th counted durable step; crashAt 0 only counts.
CrashRunResult runWithCrashPoint(const std::vector<std::string>& arguments, std::uint64_t crashAt,
                                 const CrashRunOptions& options = {});

// The counted steps of a complete run (crashAt 0). Throws when the run does not exit with 0.
std::uint64_t countCrashPoints(const std::vector<std::string>& arguments, const CrashRunOptions& options = {});

}  // namespace vintrel::test
