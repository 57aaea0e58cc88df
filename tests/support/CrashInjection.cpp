/*
 * Runs a program once as a child with the crash shim preloaded and its settings passed in
 * environment variables. It collects the child's combined output, how it ended and a step count.
 * The count comes from an 8-byte counter file in a temporary folder that starts at zero and is
 * read back after the child has been reaped. countCrashPoints is the run with crashAt 0, whose
 * count tells a test how many crash points a complete run has.
 */
#include "support/CrashInjection.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

extern char** environ;

namespace vintrel::test {

namespace {

// This process's environment with entries of the same names replaced by overrides.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    // The name is the text before the first '=', or the whole entry when it has none.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& override : overrides) replaced = replaced || nameOf(override) == nameOf(text);
        if (!replaced) merged.push_back(text);
    }
    // Example: with PATH=/bin and LD_PRELOAD=a in the environment and overrides
    // {LD_PRELOAD=shim:a}, the result is PATH=/bin followed by LD_PRELOAD=shim:a.
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give "".
    return value ? value : "";
}

}  // namespace

CrashRunResult runWithCrashPoint(const std::vector<std::string>& arguments, std::uint64_t crashAt,
                                 const CrashRunOptions& options) {
    TemporaryDirectory folder;
    const auto counterPath = folder / "counter";
    {
        const int fd = ::open(counterPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const char zeros[8] = {};
        // The counter starts as eight zero bytes, which read back below as a uint64_t of 0.
        if (fd < 0 || ::write(fd, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros)) {
            throw std::runtime_error("could not create the crash counter");
        }
        ::close(fd);
    }

    std::string preload = crashShim().string();
    // The shim goes ahead of any library already preloaded, for example "shim.so:libother.so".
    if (const auto existing = variable("LD_PRELOAD"); !existing.empty()) preload += ":" + existing;
    // Sanitizer runtimes want to be first in the library list; the shim runs ahead of them.
    std::string asanOptions = variable("ASAN_OPTIONS");
    // A ':' is added only when options already exist: "" becomes "verify_asan_link_order=0", and
    // "halt_on_error=1" becomes "halt_on_error=1:verify_asan_link_order=0".
    asanOptions += std::string(asanOptions.empty() ? "" : ":") + "verify_asan_link_order=0";
    std::vector<std::string> overrides = {
        "LD_PRELOAD=" + preload,
        "ASAN_OPTIONS=" + asanOptions,
        "VINTREL_CRASH_COUNTER=" + counterPath.string(),
        "VINTREL_CRASH_AT=" + std::to_string(crashAt),
        "VINTREL_CRASH_UNDER=" + options.onlyUnder.string(),
        std::string("VINTREL_CRASH_TORN=") + (options.tornWrite ? "1" : "0"),
    };
    // Caller entries come after the shim's, and mergedEnvironment drops inherited entries of any
    // of these names.
    overrides.insert(overrides.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> environment = mergedEnvironment(overrides);

    // posix_spawn takes non-const char*, so the arguments are copied; these strings must live
    // until the spawn.
    std::vector<std::string> argumentCopy = arguments;
    std::vector<char*> argv;
    for (auto& argument : argumentCopy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except as the duplicated stdout and stderr,
    // which do not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does not search PATH.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error(arguments[0] + " could not start: " + std::strerror(spawned));
    }

    CrashRunResult result;
    char buffer[4096];
    for (;;) {
        // The parent closed its write end above, so read sees end of file once the child and
        // anything that inherited its output have closed theirs. Draining before waitpid keeps a
        // child with much output from blocking on a full pipe.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::uint64_t count = 0;
    const int fd = ::open(counterPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A short read counts as 0 steps.
        if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) count = 0;
        ::close(fd);
    }
    result.stepsReached = count;
    // Only a SIGKILL while the counter equals crashAt counts; a counting run with crashAt 0 never
    // does.
    result.killedAtCrashPoint = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && crashAt != 0 && count == crashAt;
    // Stays -1 when a signal ended the child.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::uint64_t countCrashPoints(const std::vector<std::string>& arguments, const CrashRunOptions& options) {
    const auto result = runWithCrashPoint(arguments, 0, options);
    // A run ended by a signal also lands here, since its exitCode is -1.
    if (result.exitCode != 0) {
        throw std::runtime_error(arguments[0] + " failed without a crash point: " + result.output);
    }
    return result.stepsReached;
}

}  // namespace vintrel::test
