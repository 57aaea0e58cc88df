// vintrel-agent-keeper: starts the agent and outlives everything it starts. It is a child subreaper,
// so every process the agent starts stays its descendant whatever group or session it moves to
// (setsid, setpgid, a double fork): once the agent has ended, each of them gets SIGTERM and, after
// the grace, SIGKILL, and the keeper reaps until it has no child left. Only then does it report the
// agent's ending and exit, so its starter hears of the end once nothing of the agent runs.
// It runs in a session of its own, ignores the terminal's signals and has no link to its starter's
// life: the agent must be able to outlive the host. The protocol is in AgentKeeperProtocol.h.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/platform/AgentKeeperProtocol.h"

namespace {

using vintrel::agent_keeper::Message;
using vintrel::agent_keeper::MessageKind;

constexpr long kPollMilliseconds = 20;

void report(MessageKind kind, int value) {
    const Message message{kind, value};
    // One write of a few bytes to a pipe is atomic; a starter that is gone (EPIPE) changes nothing.
    while (::write(vintrel::agent_keeper::kStatusDescriptor, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// The parent and start time of process pid from /proc/<pid>/stat; false when it is gone.
bool parentAndStart(pid_t pid, pid_t& parent, unsigned long long& start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) return false;
    long long parentValue = 0;
    unsigned long long startValue = 0;
    int index = 3;
    for (const char* cursor = field + 1; *cursor != '\0' && index <= 22;) {
        while (*cursor == ' ') ++cursor;
        if (index == 4) parentValue = std::strtoll(cursor, nullptr, 10);
        if (index == 22) startValue = std::strtoull(cursor, nullptr, 10);
        while (*cursor != ' ' && *cursor != '\0') ++cursor;
        ++index;
    }
    if (index <= 22) return false;
    parent = static_cast<pid_t>(parentValue);
    start = startValue;
    return true;
}

// Every live descendant of this process, by a walk of /proc: children first, then theirs.
std::map<pid_t, unsigned long long> descendants() {
    std::map<pid_t, std::pair<pid_t, unsigned long long>> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            pid_t parent = 0;
            unsigned long long start = 0;
            if (parentAndStart(static_cast<pid_t>(pid), parent, start)) all[static_cast<pid_t>(pid)] = {parent, start};
        }
        ::closedir(proc);
    }
    std::map<pid_t, unsigned long long> found;
    std::set<pid_t> frontier{::getpid()};
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (const auto& [pid, facts] : all) {
            if (frontier.count(facts.first) != 0 && found.emplace(pid, facts.second).second) next.insert(pid);
        }
        frontier = std::move(next);
    }
    return found;
}

// Whether pid, started at start, still descends from this process.
bool descends(pid_t pid, unsigned long long start) {
    pid_t parent = 0;
    unsigned long long startNow = 0;
    if (!parentAndStart(pid, parent, startNow) || startNow != start) return false;
    for (int depth = 0; depth < 4096 && parent > 1; ++depth) {
        if (parent == ::getpid()) return true;
        unsigned long long ignored = 0;
        if (!parentAndStart(parent, parent, ignored)) return false;
    }
    return false;
}

// Signals one descendant through a pidfd opened before its descent is checked again, so the check
// and the signal concern one process even should its id be reused in between.
void signalDescendant(pid_t pid, unsigned long long start, int signal) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
    if (pidfd < 0) return;
    if (descends(pid, start)) ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u);
    ::close(pidfd);
}

// Reaps every child that has ended; false once there is no child left at all.
bool reapEnded(pid_t agent, int& agentStatus, bool& agentReaped) {
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped > 0) {
            if (reaped == agent) {
                agentStatus = status;
                agentReaped = true;
            }
            continue;
        }
        if (reaped == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD: nothing of the agent is left
    }
}

long long nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps until a child ends, the kill-all signal arrives or milliseconds have passed; true when the
// kill-all signal arrived.
bool pause(const sigset_t& awaited, long milliseconds) {
    const timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    return ::sigtimedwait(&awaited, nullptr, &limit) == vintrel::agent_keeper::kKillAllSignal;
}

[[noreturn]] void runAgent(char** argv, const sigset_t& original, int execFailure) {
    ::setsid();  // the agent leads a session and a process group of its own
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && signal != SIGPIPE) ::signal(signal, SIG_DFL);
    }
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::close(vintrel::agent_keeper::kStatusDescriptor);
    ::close(vintrel::agent_keeper::kGoDescriptor);
    ::execv(argv[0], argv);
    const int error = errno;
    while (::write(execFailure, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: vintrel-agent-keeper GRACE-MILLISECONDS PROGRAM [ARGUMENT...]\n", stderr);
        return 64;
    }
    char* end = nullptr;
    const long grace = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || grace < 0) {
        std::fputs("vintrel-agent-keeper: the grace must be a number of milliseconds\n", stderr);
        return 64;
    }

    // Orphans of the agent's descendants become this process's children, not init's.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(MessageKind::notStarted, errno);
        return 70;
    }
    // The host's terminal and session are none of the keeper's business; the status pipe of a host
    // that has gone fails with EPIPE instead of killing it.
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        ::signal(signal, SIG_IGN);
    }
    // An ignored SIGCHLD would have the kernel reap the agent unseen.
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGCHLD);
    sigaddset(&awaited, vintrel::agent_keeper::kKillAllSignal);
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &awaited, &original);
    sigdelset(&original, SIGCHLD);
    sigdelset(&original, vintrel::agent_keeper::kKillAllSignal);

    int execFailure[2];
    if (::pipe2(execFailure, O_CLOEXEC) != 0) {
        report(MessageKind::notStarted, errno);
        return 71;
    }
    const pid_t agent = ::fork();
    if (agent == 0) {
        ::close(execFailure[0]);
        runAgent(argv + 2, original, execFailure[1]);
    }
    const int forkError = errno;
    ::close(execFailure[1]);
    if (agent < 0) {
        report(MessageKind::notStarted, forkError);
        return 71;
    }
    int execError = 0;
    ssize_t got;
    while ((got = ::read(execFailure[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(execFailure[0]);
    if (got > 0) {
        while (::waitpid(agent, nullptr, 0) < 0 && errno == EINTR) {
        }
        report(MessageKind::notStarted, execError);
        return 0;
    }
    report(MessageKind::launched, agent);
    // The output pipe is the agent's alone from here on: it ends when the agent's last holder does.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    char go = 0;
    while (::read(vintrel::agent_keeper::kGoDescriptor, &go, 1) < 0 && errno == EINTR) {
    }
    ::close(vintrel::agent_keeper::kGoDescriptor);

    // While the agent runs, orphans of its descendants are reaped as they end.
    int agentStatus = 0;
    bool agentReaped = false;
    bool killAll = false;
    while (!agentReaped) {
        if (::sigwaitinfo(&awaited, nullptr) == vintrel::agent_keeper::kKillAllSignal && !killAll) {
            killAll = true;
            ::kill(agent, SIGKILL);  // not yet reaped: its id still names it
        }
        reapEnded(agent, agentStatus, agentReaped);
    }

    // The agent has ended: whatever it started is asked to end, then killed after the grace.
    const long long killAt = nowMilliseconds() + (killAll ? 0 : grace);
    std::set<std::pair<pid_t, unsigned long long>> asked;
    while (reapEnded(agent, agentStatus, agentReaped)) {
        const bool kill = killAll || nowMilliseconds() >= killAt;
        for (const auto& [pid, start] : descendants()) {
            // Each is asked once; one that appears later (forked meanwhile) is asked too.
            if (kill || asked.emplace(pid, start).second) signalDescendant(pid, start, kill ? SIGKILL : SIGTERM);
        }
        if (pause(awaited, kPollMilliseconds)) killAll = true;
    }

    if (WIFSIGNALED(agentStatus)) {
        report(MessageKind::killed, WTERMSIG(agentStatus));
    } else {
        report(MessageKind::exited, WEXITSTATUS(agentStatus));
    }
    return 0;
}
