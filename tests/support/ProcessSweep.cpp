/*
 * Finds processes by scanning /proc's all-digit entries, splitting each cmdline on NUL bytes, and
 * matching a whole word equal to argument; zombies are then dropped by the state letter in the
 * stat file. readWhole uses raw reads, so a process that vanishes mid-scan yields empty text
 * instead of an exception. An empty cmdline matches nothing and an empty stat counts as a zombie,
 * so a process that has gone is left out.
 */
#include "support/ProcessSweep.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>

namespace vintrel::test {

namespace {

// What a /proc file holds now; empty once the process has gone (reading it then fails with ESRCH,
// which a stream would throw from).
std::string readWhole(const std::filesystem::path& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Only EINTR is retried; any other error, such as ESRCH, ends the read with what came
        // before.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

bool isZombie(const std::filesystem::path& procEntry) {
    const auto stat = readWhole(procEntry / "stat");
    // The command name in stat sits in parentheses and may itself hold ')' or spaces, so the last
    // ')' is used; for "123 (a) b) S 1", stat[close + 2] is 'S'.
    const auto close = stat.rfind(')');
    // Missing or truncated text counts as a zombie, as do the states Z (zombie) and X (dead).
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

}  // namespace

std::vector<pid_t> liveProcessesWithArgument(const std::string& argument) {
    std::vector<pid_t> found;
    // With the error_code form, a /proc that cannot be opened gives an empty loop and an empty
    // result instead of a throw.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto commandLine = readWhole(entry.path() / "cmdline");
        bool holds = false;
        // For the cmdline "agent\0--home\0/x\0" the words are agent, --home and /x, and the
        // trailing NUL ends the loop once start reaches the size; a word must equal argument
        // whole, so "/x/y" does not match "/x".
        for (std::size_t start = 0; start < commandLine.size();) {
            const auto end = commandLine.find('\0', start);
            const auto word = commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (word == argument) holds = true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // The name is all digits by now, so atol reads the whole pid.
        if (holds && !isZombie(entry.path())) found.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return found;
}

void killAll(const std::vector<pid_t>& processes) {
    // kill's result is ignored, so a process that has already ended is simply passed over.
    for (const pid_t pid : processes) ::kill(pid, SIGKILL);
}

}  // namespace vintrel::test
