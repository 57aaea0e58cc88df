#include "core/platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"

namespace vintrel::atomic_file {

namespace {

std::string temporarySuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    auto value = generator();
    for (int i = 0; i < 12; ++i) {
        suffix += kDigits[value & 15];
        value >>= 4;
    }
    return suffix;
}

void writeAll(int fd, const Bytes& bytes, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError::fromErrno(errno, "Could not write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + directory.string());
    if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + directory.string());
}

void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode) {
    const auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto temporary = std::filesystem::path(path.string() + temporarySuffix());
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not create " + temporary.string());
    try {
        if (::fchmod(fd.get(), mode) != 0) throw SystemError::fromErrno(errno, "Could not set mode of " + temporary.string());
        writeAll(fd.get(), bytes, temporary);
        if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + temporary.string());
        if (!fd.close()) throw SystemError::fromErrno(errno, "Could not close " + temporary.string());
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throw SystemError::fromErrno(errno, "Could not replace " + path.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectory(directory);
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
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
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return std::nullopt;  // grew meanwhile
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

}  // namespace vintrel::atomic_file
