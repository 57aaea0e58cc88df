#include "core/platform/ProcessGroup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/platform/Pidfd.h"

namespace vintrel {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool isMemberOf(const ProcessIdentity& leader, pid_t pid) {
    const auto stat = ProcessStat::of(pid);
    return stat && !stat->ended() && stat->processGroup == leader.pid && stat->session == leader.pid &&
           stat->startTime >= leader.startTime;
}

// Signals one leftover through a pidfd opened before its membership is checked again, so the check
// and the signal concern one process even should its id be reused in between.
void signalLeftover(const ProcessIdentity& leader, pid_t pid, int signal) {
    const int pidfd = pidfd::open(pid);
    if (pidfd < 0) return;
    if (isMemberOf(leader, pid)) pidfd::sendSignal(pidfd, signal);
    ::close(pidfd);
}

void signalAll(const ProcessIdentity& leader, bool leaderUncollected, int signal) {
    if (leaderUncollected) {
        ::kill(-leader.pid, signal);
        return;
    }
    for (const pid_t pid : ProcessGroup::leftoversOf(leader)) signalLeftover(leader, pid, signal);
}

// Waits until no leftover is there or limit has passed; true when none is.
bool waitForNone(const ProcessIdentity& leader, bool leaderUncollected, int signal, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ProcessGroup::leftoversOf(leader).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
        // Leftovers may still fork: what appeared since is signalled as well.
        if (!leaderUncollected && signal == SIGKILL) signalAll(leader, false, SIGKILL);
    }
}

}  // namespace

std::vector<pid_t> ProcessGroup::leftoversOf(const ProcessIdentity& leader) {
    std::vector<pid_t> leftovers;
    const auto self = ProcessIdentity::of(::getpid());
    if (!self || self->bootId != leader.bootId) return leftovers;
    // Another process with the leader's id: the id, and with it the group's, may be another's now.
    if (const auto holder = ProcessStat::of(leader.pid); holder && holder->startTime != leader.startTime) {
        return leftovers;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        char* last = nullptr;
        const long pid = std::strtol(name.c_str(), &last, 10);
        if (name.empty() || *last != '\0' || pid <= 0 || pid == leader.pid) continue;
        if (isMemberOf(leader, static_cast<pid_t>(pid))) leftovers.push_back(static_cast<pid_t>(pid));
    }
    return leftovers;
}

bool ProcessGroup::endLeftovers(const ProcessIdentity& leader, bool leaderUncollected,
                                std::chrono::milliseconds grace) {
    if (leftoversOf(leader).empty()) return true;
    signalAll(leader, leaderUncollected, SIGTERM);
    if (waitForNone(leader, leaderUncollected, SIGTERM, grace)) return true;
    signalAll(leader, leaderUncollected, SIGKILL);
    return waitForNone(leader, leaderUncollected, SIGKILL, kKilledWait);
}

}  // namespace vintrel
