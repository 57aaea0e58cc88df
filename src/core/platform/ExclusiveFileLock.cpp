#include "core/platform/ExclusiveFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, mode_t mode) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) throw SystemError::fromErrno(errno, "Could not open the lock file " + path.string());
    int failure = 0;
    const char* step = nullptr;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        failure = errno;
        step = "Could not lock ";
        break;
    }
    if (failure == 0 && ::fchmod(fd_, mode) != 0) {
        failure = errno;
        step = "Could not set the mode of ";
    }
    if (failure != 0) {
        ::close(fd_);  // also releases a lock already taken
        throw SystemError::fromErrno(failure, step + path.string());
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace vintrel
