/*
 * Writes, creates, flushes and reads files and folders so that what reaches disk survives a crash
 * or power cut. createFile is the shared core: it makes a new file with an exact mode, fills and
 * fsyncs it, and removes it on failure. write runs it on a temporary name, renames that over the
 * target and fsyncs the folder, while createExclusive runs it on the final name. createDirectories
 * and syncFoldersUpTo make the folders above a file durable, the latter remembering across calls,
 * under a mutex, which folders it has flushed.
 */
#include "core/platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"

namespace vintrel::atomic_file {

namespace {

std::string temporarySuffix() {
    // One generator per thread, seeded once, so concurrent writers need no lock and draw separate
    // streams.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    auto value = generator();
    // Takes the low 48 bits four at a time, lowest first: a value ending in 0x3a gives ".tmp-a3"
    // followed by ten more digits.
    for (int i = 0; i < 12; ++i) {
        suffix += kDigits[value & 15];
        value >>= 4;
    }
    return suffix;
}

// The folder that holds path ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string_view asText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Why making a new file failed: the step, the errno and what was being done.
struct CreateFailure {
    DurableWriteStage stage;
    int error;
    std::string context;
};

// Creates path as a new file with exactly mode, writes bytes and flushes them; on a failure after
// the creation the file is removed again. Nothing when every step succeeded.
std::optional<CreateFailure> createFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL with O_CREAT refuses any existing name, a symbolic link included, so the file is
    // always one this call made; the mode given here is still narrowed by the umask.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return CreateFailure{DurableWriteStage::createTemporary, errno, "Could not create " + path.string()};
    }
    // fchmod restores the exact mode the umask may have narrowed; the first error among fchmod,
    // write, fsync and close is the one reported, and close runs in every case.
    int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd.get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (const int closeError = (fd.close() ? 0 : errno); error == 0) error = closeError;
    if (error == 0) return std::nullopt;
    ::unlink(path.c_str());
    return CreateFailure{DurableWriteStage::writeTemporary, error, "Could not write " + path.string()};
}

}  // namespace

int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

void flushFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not flush " + path.string());
}

void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + directory.string());
    if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + directory.string());
}

void createDirectories(const std::filesystem::path& path, mode_t mode) {
    // The folders to make, deepest first: every level up to the first one that exists.
    std::vector<std::filesystem::path> missing;
    auto folder = path.lexically_normal();
    // A path ending in a separator, such as "a/b/", has an empty file name; stripping it to "a/b"
    // lets stat and mkdir below work on the folder itself.
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    // Walks up while stat reports the level missing, so for "/x/y/z" with /x present, missing ends
    // as {/x/y/z, /x/y}. A relative path runs out at the empty path, and the root ends the walk
    // because it is its own parent.
    for (struct stat status{}; !folder.empty() && ::stat(folder.c_str(), &status) != 0;) {
        if (errno != ENOENT) throw SystemError::fromErrno(errno, "Could not inspect " + folder.string());
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->c_str(), mode) == 0) {
            // The umask may have narrowed the mode and a set-group-ID parent widened it: state it.
            if (::chmod(level->c_str(), mode) != 0) {
                throw SystemError::fromErrno(errno, "Could not set the mode of " + level->string());
            }
        } else if (errno != EEXIST) {
            throw SystemError::fromErrno(errno, "Could not create " + level->string());
        }
        // Also when another process made it meanwhile: what this one writes into it counts on it.
        syncDirectory(folderOf(*level));
    }
}

void syncFoldersUpTo(const std::filesystem::path& folder, const std::filesystem::path& durable) {
    // Shared by every call in the process: the set records each folder already fsynced, and the
    // mutex keeps two threads from walking and inserting at once.
    static std::mutex mutex;
    static std::set<std::filesystem::path> flushed;
    const auto last = durable.lexically_normal();
    auto level = folder.lexically_normal();
    if (!level.has_filename() && level.has_parent_path()) level = level.parent_path();
    const std::lock_guard lock(mutex);
    // A level already in the set ends the walk; a missing level (ENOENT) is neither flushed nor
    // recorded, and the walk goes on to its parent.
    while (!level.empty() && flushed.count(level) == 0) {
        FileDescriptor fd(::open(level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0) {
            if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + level.string());
            flushed.insert(level);
        } else if (errno != ENOENT) {
            throw SystemError::fromErrno(errno, "Could not open " + level.string());
        }
        // Stops at durable or at the root; when durable is not an ancestor of folder, the walk
        // runs to the root or, for a relative path, to the empty path.
        if (level == last || level == level.parent_path()) break;
        level = level.parent_path();
    }
}

void createExclusive(const std::filesystem::path& path, const Bytes& bytes, mode_t mode) {
    if (const auto failure = createFile(path, asText(bytes), mode)) {
        throw SystemError::fromErrno(failure->error, failure->context);
    }
}

void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
           const std::filesystem::path& temporary, Existing existing) {
    // The default name puts the scratch file in path's own folder, on the same file system, which
    // rename needs.
    const auto scratch = temporary.empty() ? std::filesystem::path(path.string() + temporarySuffix()) : temporary;
    if (const auto failure = createFile(scratch, bytes, mode)) {
        throw DurableWriteError(failure->stage, SystemError::fromErrno(failure->error, failure->context));
    }
    // rename replaces whatever is at path in one step; renameat2 with RENAME_NOREPLACE fails with
    // EEXIST instead, so keep never overwrites.
    const int renamed = existing == Existing::replace
                            ? ::rename(scratch.c_str(), path.c_str())
                            : ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        // errno is saved first because unlink may overwrite it.
        const int renameError = errno;
        ::unlink(scratch.c_str());
        const char* step = existing == Existing::replace ? "Could not replace " : "Could not create ";
        throw DurableWriteError(DurableWriteStage::rename, SystemError::fromErrno(renameError, step + path.string()));
    }
    try {
        syncDirectory(folderOf(path));
    } catch (const SystemError& failure) {
        throw DurableWriteError(DurableWriteStage::syncDirectory, failure);
    }
}

void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode, const std::filesystem::path& temporary,
           Existing existing) {
    write(path, asText(bytes), mode, temporary, existing);
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the type is then checked with
    // fstat on the opened descriptor, so the check applies to the very file that is read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The limit is inclusive: a total of exactly maxBytes is accepted, one byte more returns
        // nothing, whatever fstat said.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;  // grew meanwhile
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

}  // namespace vintrel::atomic_file
