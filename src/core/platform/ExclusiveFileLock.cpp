/*
 * Takes a flock lock on a lock file for the object's lifetime; the open descriptor is the lock,
 * and closing it releases it. The private constructor handles both waiting and non-waiting
 * acquisition. tryAcquire turns a busy lock, signalled by fd_ left at -1, into nullptr.
 */
#include "core/platform/ExclusiveFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, mode_t mode)
    : ExclusiveFileLock(path, mode, true) {}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::tryAcquire(const std::filesystem::path& path, mode_t mode) {
    std::unique_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock(path, mode, false));
    // The lock was held elsewhere. The half-made object is destroyed here, and its destructor sees
    // fd_ at -1.
    if (lock->fd_ < 0) return nullptr;
    return lock;
}

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, mode_t mode, bool wait) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) throw SystemError::fromErrno(errno, "Could not open the lock file " + path.string());
    int failure = 0;
    const char* step = nullptr;
    // Interrupted waits are retried. Only the non-waiting call treats EWOULDBLOCK as a busy lock,
    // not as an error.
    while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        failure = errno;
        step = "Could not lock ";
        break;
    }
    // The mode is set through the descriptor, after locking, because O_CREAT applies the umask and
    // an existing file keeps its old mode.
    if (failure == 0 && ::fchmod(fd_, mode) != 0) {
        failure = errno;
        step = "Could not set the mode of ";
    }
    if (failure != 0) {
        ::close(fd_);  // also releases a lock already taken
        throw SystemError::fromErrno(failure, step + path.string());
    }
}

bool ExclusiveFileLock::isOn(const std::filesystem::path& path) const noexcept {
    struct stat held {};
    struct stat atPath {};
    // The open descriptor is compared with the path's own entry, so a file renamed or removed
    // after locking no longer matches.
    return ::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &atPath) == 0 && held.st_dev == atPath.st_dev &&
           held.st_ino == atPath.st_ino;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    // Objects with fd_ at -1, such as the busy one tryAcquire drops, hold nothing.
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace vintrel
