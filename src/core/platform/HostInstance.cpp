#include "core/platform/HostInstance.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/AbstractSocketAddress.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"

namespace vintrel {

namespace {

constexpr std::string_view kAnswer = "shown\n";
constexpr auto kRetryInterval = std::chrono::milliseconds(100);
// A file swapped under the lock on every try is taken for a held lock after this many tries.
constexpr int kLockTries = 8;

// The user the other end of a connected socket runs as (for a listener: who made it listen).
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

bool isThisUser(int fd) {
    const auto user = peerUser(fd);
    return user && *user == private_files::effectiveUserId();
}

enum class Answer {
    shown,    // a host of this user answered that it shows itself
    silent,   // a host of this user (or a program nobody can name) is there and did not answer
    foreign,  // another user's program is there: not asked, and not believed
    nobody,   // nothing listens at the address
};
struct Asked {
    Answer answer = Answer::nobody;
    uid_t peer = 0;  // for foreign
};

// Asks whatever listens at address to show itself, trusting only a peer of this user.
Asked ask(const std::string& address, std::chrono::steady_clock::time_point deadline) {
    const auto where = AbstractSocketAddress::named(address);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {Answer::silent};
    if (::connect(fd.get(), where.get(), where.size) != 0) {
        // A full queue is a listener that is there but busy.
        return {errno == EAGAIN ? Answer::silent : Answer::nobody};
    }
    const auto peer = peerUser(fd.get());
    if (!peer) return {Answer::silent};
    if (*peer != private_files::effectiveUserId()) return {Answer::foreign, *peer};
    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable = {fd.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {Answer::silent};
        char buffer[16];
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return {Answer::silent};
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() >= kAnswer.size()) return {answer.starts_with(kAnswer) ? Answer::shown : Answer::silent};
    }
}

// The lock on the file now at lockFile, or nothing while another holds it. A lock taken on a file
// that was removed or replaced between the open and the lock excludes no one: it is dropped and the
// file at the path tried again.
std::unique_ptr<ExclusiveFileLock> lockFileAtPath(const std::filesystem::path& lockFile) {
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        // The lock file itself holds nothing: lost to a power cut or removed, it is simply made again.
        atomic_file::createDirectories(lockFile.parent_path(), 0700);
        auto lock = ExclusiveFileLock::tryAcquire(lockFile, 0600);
        if (!lock) return nullptr;
        if (lock->isOn(lockFile)) return lock;
    }
    return nullptr;
}

struct Listening {
    int fd = -1;
    bool taken = false;  // another socket holds the address
    std::string failure;
};

Listening listenAt(const std::string& address) {
    const auto where = AbstractSocketAddress::named(address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {-1, false, std::strerror(errno)};
    if (::bind(fd, where.get(), where.size) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, error == EADDRINUSE, std::strerror(error)};
    }
    return {fd, false, {}};
}

void sayUnreachable(const std::string& reason) {
    std::fprintf(stderr, "Vintrel Host: later launches cannot reach this one: %s\n", reason.c_str());
}

// A short, stable name for a resolved data folder (64-bit FNV-1a), to fit the socket address. A hash
// from OpenSSL would load libcrypto at every start for this alone; the peer check, not the name,
// keeps other users out.
std::string folderKey(const std::filesystem::path& folder) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char byte : folder.native()) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

HostInstance::Places HostInstance::placesFor(const std::filesystem::path& dataFolder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(dataFolder, error), error);
    // An unreadable folder on the way cannot be resolved: its spelling, made plain, is used instead.
    if (error) resolved = std::filesystem::absolute(dataFolder).lexically_normal();
    if (!resolved.has_filename()) resolved = resolved.parent_path();  // "folder/" names folder
    return {dataFolder / "host.lock",
            "vintrel-host/" + std::to_string(private_files::effectiveUserId()) + "/" + folderKey(resolved)};
}

HostInstance::Places HostInstance::defaultPlaces() { return placesFor(Paths::hostDataFolder()); }

HostInstance::Claim HostInstance::claim(const Places& places, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::optional<uid_t> foreignUser;
    for (;;) {
        // A running host is asked before the home is touched: its lock file may be gone.
        const auto asked = ask(places.address, deadline);
        if (asked.answer == Answer::shown) return {Outcome::handedOver, nullptr, std::nullopt};
        if (asked.answer == Answer::foreign) foreignUser = asked.peer;
        if (auto lock = lockFileAtPath(places.lockFile)) {
            auto listening = listenAt(places.address);
            if (listening.fd >= 0) {
                return {Outcome::owner,
                        std::unique_ptr<HostInstance>(new HostInstance(std::move(lock), places.lockFile, listening.fd)),
                        std::nullopt};
            }
            if (!listening.taken) {
                sayUnreachable(listening.failure);
                return {Outcome::owner,
                        std::unique_ptr<HostInstance>(new HostInstance(std::move(lock), places.lockFile, -1)),
                        std::nullopt};
            }
            // Something holds the address although the lock was free: a host of this user whose
            // lock file went is one to hand over to, never one to run beside.
            const auto holder = ask(places.address, deadline);
            if (holder.answer == Answer::shown) return {Outcome::handedOver, nullptr, std::nullopt};
            if (holder.answer == Answer::foreign) {
                // Another user can take the name, not the home: the lock decides, and this one runs
                // unreachable.
                sayUnreachable("a program of user " + std::to_string(holder.peer) + " holds its address");
                return {Outcome::owner,
                        std::unique_ptr<HostInstance>(new HostInstance(std::move(lock), places.lockFile, -1)),
                        holder.peer};
            }
        }
        // A host holds the home. It listens from right after it took the lock; should it be ending
        // instead, the lock comes free and a later round takes it.
        if (std::chrono::steady_clock::now() >= deadline) {
            return {foreignUser ? Outcome::addressTaken : Outcome::noAnswer, nullptr, foreignUser};
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

HostInstance::HostInstance(std::unique_ptr<ExclusiveFileLock> lock, std::filesystem::path lockFile, int socket)
    : lock_(std::move(lock)),
      lockFile_(std::move(lockFile)),
      socket_(socket),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (stop_.valid()) claimChecker_ = std::thread([this] { checkClaimUntilStopped(); });
}

HostInstance::~HostInstance() {
    if (claimChecker_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        claimChecker_.join();
    }
    // Before the lock goes: a later host then takes the address.
    if (socket_ >= 0) ::close(socket_);
}

void HostInstance::checkClaimUntilStopped() {
    // Signals are the main thread's to handle.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        pollfd stopped = {stop_.get(), POLLIN, 0};
        const int ready = ::poll(&stopped, 1, static_cast<int>(kClaimCheckInterval.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return;
        keepClaim();
    }
}

bool HostInstance::keepClaim() {
    std::lock_guard guard(lockMutex_);
    if (lock_ && lock_->isOn(lockFile_)) {
        lastCheckHeld_ = true;
        return true;
    }
    std::string reason = "another process holds it";
    try {
        if (auto again = lockFileAtPath(lockFile_)) {
            lock_ = std::move(again);
            lastCheckHeld_ = true;
            return true;
        }
    } catch (const std::exception& error) {
        reason = error.what();
    }
    if (lastCheckHeld_) {
        std::fprintf(stderr, "Vintrel Host: the lock %s was removed and cannot be taken again: %s\n",
                     lockFile_.c_str(), reason.c_str());
    }
    lastCheckHeld_ = false;
    return false;
}

void HostInstance::answerShowRequests(const std::function<void()>& show) {
    if (socket_ < 0) return;
    std::vector<std::unique_ptr<FileDescriptor>> asking;
    for (;;) {
        const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // none waiting (EAGAIN), or none acceptable now
        }
        auto connection = std::make_unique<FileDescriptor>(fd);
        if (isThisUser(fd)) asking.push_back(std::move(connection));
    }
    if (asking.empty()) return;
    show();
    // A fresh connection's buffer takes the few bytes at once; a launch that left is not waited for.
    for (const auto& connection : asking) {
        [[maybe_unused]] const auto written = ::send(connection->get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
}

}  // namespace vintrel
