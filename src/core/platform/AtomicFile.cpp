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

void syncDirectory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + directory.string());
    if (::fsync(fd.get()) != 0) throw SystemError::fromErrno(errno, "Could not sync " + directory.string());
}

void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
           const std::filesystem::path& temporary) {
    const auto scratch = temporary.empty() ? std::filesystem::path(path.string() + temporarySuffix()) : temporary;
    const auto fail = [&](DurableWriteStage stage, int code, const std::string& context) {
        throw DurableWriteError(stage, SystemError::fromErrno(code, context));
    };
    FileDescriptor fd(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) fail(DurableWriteStage::createTemporary, errno, "Could not create " + scratch.string());
    int error = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd.get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (const int closeError = (fd.close() ? 0 : errno); error == 0) error = closeError;
    if (error != 0) {
        ::unlink(scratch.c_str());
        fail(DurableWriteStage::writeTemporary, error, "Could not write " + scratch.string());
    }
    if (::rename(scratch.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(scratch.c_str());
        fail(DurableWriteStage::rename, renameError, "Could not replace " + path.string());
    }
    try {
        syncDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    } catch (const SystemError& failure) {
        throw DurableWriteError(DurableWriteStage::syncDirectory, failure);
    }
}

void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode, const std::filesystem::path& temporary) {
    write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode, temporary);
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
