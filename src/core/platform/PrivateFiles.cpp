/*
 * Reads, writes and checks per-user private files and folders, opening each path without following
 * a final symbolic link and checking type, owner and mode on the opened descriptor rather than on
 * the path again. File-system failures surface as SystemError; readOwnedPrivateFile alone answers
 * nothing for any failure. Writers work through one descriptor and end in fsync, so a return means
 * the bytes or the new length have reached stable storage.
 */
#include "core/platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform/AtomicFile.h"
#include "core/platform/FileDescriptor.h"

namespace vintrel::private_files {

uid_t effectiveUserId() { return ::geteuid(); }

DirectoryOutcome ensurePrivateDirectory(const std::filesystem::path& path) {
    struct stat followed {};
    // Only ENOENT leads to creation; stat follows links, so a link to an existing directory is not
    // replaced and is refused below, and other stat errors are left for the open to report.
    if (::stat(path.c_str(), &followed) != 0 && errno == ENOENT) atomic_file::createDirectories(path, 0700);

    // O_PATH opens the item itself without needing read permission; O_NOFOLLOW keeps a final link
    // from being followed.
    FileDescriptor fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw SystemError::fromErrno(errno, "Could not inspect " + path.string());
    // Opened with O_PATH and O_NOFOLLOW, a symbolic link yields the link itself, so it fails
    // S_ISDIR and is answered notPrivate rather than thrown.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return DirectoryOutcome::notPrivate;
    // chmod through the descriptor's /proc entry reaches exactly the inode checked above.
    const std::string handle = "/proc/self/fd/" + std::to_string(fd.get());
    // fchmod refuses an O_PATH descriptor, hence the /proc path, which still names the inode fstat
    // checked.
    if (::chmod(handle.c_str(), 0700) != 0) {
        throw SystemError::fromErrno(errno, "Could not set the mode of " + path.string());
    }
    return DirectoryOutcome::madePrivate;
}

LinkStatus linkStatus(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw SystemError::fromErrno(errno, "Could not inspect " + path.string());
    LinkStatus status;
    status.isRegularFile = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    status.isSymbolicLink = S_ISLNK(info.st_mode);
    status.size = static_cast<std::uint64_t>(info.st_size);
    // Keeps the setuid, setgid, sticky and permission bits and drops the file-type bits.
    status.permissions = info.st_mode & 07777;
    status.owner = info.st_uid;
    return status;
}

std::optional<Bytes> readOwnedPrivateFile(const std::filesystem::path& path, std::uint64_t minBytes,
                                          std::uint64_t maxBytes) {
    // O_NONBLOCK stops a FIFO placed at the path from blocking the open; the S_ISREG check then
    // refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // The size checked here is the stat size; the loop below checks again because the file can
    // change while it is read.
    if (size < minBytes || size > maxBytes) return std::nullopt;
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // For example, maxBytes 100 and a stat size of 90: if the file grows to 120, the read that
        // brings the total past 100 gives nothing.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;  // grew meanwhile
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // Catches a file that shrank below minBytes after fstat.
    if (bytes.size() < minBytes) return std::nullopt;
    return bytes;
}

std::optional<Bytes> readAtMost(const std::filesystem::path& path, std::uint64_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError::fromErrno(errno, "Could not read " + path.string());
        if (n == 0) return bytes;
        // No size is checked up front, so the file is read until end of file: with maxBytes 0 an
        // empty file gives empty bytes, and a file with any byte gives nothing.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void appendDurably(const std::filesystem::path& path, const Bytes& bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    // writeAll returns an errno value, 0 on success, rather than setting errno.
    if (const int error = atomic_file::writeAll(fd.get(), bytes.data(), bytes.size()); error != 0) {
        throw SystemError::fromErrno(error, "Could not write " + path.string());
    }
    if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + path.string());
}

void truncateDurably(const std::filesystem::path& path, std::uint64_t length) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
        throw SystemError::fromErrno(errno, "Could not truncate " + path.string());
    }
    if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + path.string());
}

void removeAccessControlLists(int fd, const std::filesystem::path& shown) {
    // The access list may grant users and groups beyond the mode; the default list would be copied
    // onto everything made inside and would decide its modes in place of the creator's umask.
    for (const char* list : {"system.posix_acl_default", "system.posix_acl_access"}) {
        // ENODATA means the item had no such list and ENOTSUP a file system without these lists;
        // both leave nothing to remove.
        if (::fremovexattr(fd, list) != 0 && errno != ENODATA && errno != ENOTSUP) {
            throw SystemError::fromErrno(errno, "Could not remove the access control lists of " + shown.string());
        }
    }
}

}  // namespace vintrel::private_files
