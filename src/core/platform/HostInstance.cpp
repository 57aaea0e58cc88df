#include "core/platform/HostInstance.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/Paths.h"
#include "core/platform/PrivateFiles.h"

namespace vintrel {

namespace {

constexpr std::string_view kAnswer = "shown\n";
constexpr auto kRetryInterval = std::chrono::milliseconds(100);

std::optional<sockaddr_un> addressOf(const std::filesystem::path& socketFile) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = socketFile.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Whether the other end of a connected socket runs as this user.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == private_files::effectiveUserId();
}

// Asks the host listening at socketFile to show itself; true once it answered that it does.
bool askToShow(const std::filesystem::path& socketFile, std::chrono::steady_clock::time_point deadline) {
    const auto address = addressOf(socketFile);
    if (!address) return false;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
    // Only a host of this user may be taken for the running one.
    if (!peerIsThisUser(fd.get())) return false;
    std::string answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable = {fd.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() >= kAnswer.size()) return answer.starts_with(kAnswer);
    }
}

// A listening socket at socketFile, or -1 (said on standard error: later launches then get no answer).
int listenAt(const std::filesystem::path& socketFile) {
    const auto fail = [&](const std::string& reason) {
        std::fprintf(stderr, "Vintrel Host: later launches cannot reach this one at %s: %s\n", socketFile.c_str(),
                     reason.c_str());
        return -1;
    };
    const auto address = addressOf(socketFile);
    if (!address) return fail("the path is too long for a socket");
    try {
        if (private_files::ensurePrivateDirectory(socketFile.parent_path()) !=
            private_files::DirectoryOutcome::madePrivate) {
            return fail("its folder is not a private folder of this user");
        }
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // The lock is held, so a socket left there is one of an ended host of this home.
    if (::unlink(socketFile.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::strerror(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
    }
    return fd;
}

// A short, stable name for a data folder (64-bit FNV-1a). It only keeps the sockets of different
// homes apart in one runtime folder; the socket's folder and the peer check guard it, not the name.
// A hash from OpenSSL would load libcrypto at every start for this alone.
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

HostInstance::Places HostInstance::defaultPlaces() {
    const auto dataFolder = Paths::hostDataFolder();
    auto runtime = Paths::runtimeDirectory();
    if (runtime.empty()) runtime = Paths::privateTemporaryDirectoryPath();
    return {dataFolder / "host.lock", runtime / "vintrel-host" / ("host-" + folderKey(dataFolder) + ".sock")};
}

HostInstance::Claim HostInstance::claim(const Places& places, std::chrono::milliseconds wait) {
    // The lock file itself holds nothing: lost to a power cut, it is simply made again.
    atomic_file::createDirectories(places.lockFile.parent_path(), 0700);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (auto lock = ExclusiveFileLock::tryAcquire(places.lockFile, 0600)) {
            return {Outcome::owner,
                    std::unique_ptr<HostInstance>(new HostInstance(std::move(lock), places.socketFile))};
        }
        // A host holds the home. It listens from right after it took the lock; should it be ending
        // instead, the lock comes free and the next round takes it.
        if (askToShow(places.socketFile, deadline)) return {Outcome::handedOver, nullptr};
        if (std::chrono::steady_clock::now() >= deadline) return {Outcome::noAnswer, nullptr};
        std::this_thread::sleep_for(kRetryInterval);
    }
}

HostInstance::HostInstance(std::unique_ptr<ExclusiveFileLock> lock, std::filesystem::path socketFile)
    : lock_(std::move(lock)), socketFile_(std::move(socketFile)), socket_(listenAt(socketFile_)) {}

HostInstance::~HostInstance() {
    // Before the lock goes: a later host then makes its own socket.
    if (socket_ >= 0) {
        ::close(socket_);
        ::unlink(socketFile_.c_str());
    }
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
        if (peerIsThisUser(fd)) asking.push_back(std::move(connection));
    }
    if (asking.empty()) return;
    show();
    // A fresh connection's buffer takes the few bytes at once; a launch that left is not waited for.
    for (const auto& connection : asking) {
        [[maybe_unused]] const auto written = ::send(connection->get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
}

}  // namespace vintrel
