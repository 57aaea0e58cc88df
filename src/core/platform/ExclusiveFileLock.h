#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

namespace vintrel {

// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime. Waits as long
// as another holder keeps it. Different objects exclude each other, in one process or many.
class ExclusiveFileLock {
public:
    // Opens path (created with mode when missing, never through a symbolic link, close-on-exec),
    // waits for the lock, then sets the file's mode through the open descriptor. Throws SystemError
    // naming the failed step.
    ExclusiveFileLock(const std::filesystem::path& path, mode_t mode);
    // Like the constructor, without waiting: nothing when another holder has the lock now.
    static std::unique_ptr<ExclusiveFileLock> tryAcquire(const std::filesystem::path& path, mode_t mode);
    // Whether the locked file is the one now at path (same device and inode, the path not followed
    // through a final link). False once that file was removed or replaced: its lock excludes no one
    // who opens the path.
    bool isOn(const std::filesystem::path& path) const noexcept;
    // Releases the lock and closes the file.
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    // wait: block until the lock is free; otherwise fd_ stays -1 when it is held elsewhere.
    ExclusiveFileLock(const std::filesystem::path& path, mode_t mode, bool wait);

    int fd_ = -1;
};

}  // namespace vintrel
