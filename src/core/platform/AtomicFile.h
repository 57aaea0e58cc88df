#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/platform/Error.h"
#include "core/platform/UserDefaults.h"

namespace vintrel::atomic_file {

// Writes every byte of [data, data + size) to fd, retrying a write a signal interrupted. Returns 0,
// or the errno of the write that failed (some bytes may have landed by then).
[[nodiscard]] int writeAll(int fd, const void* data, std::size_t size) noexcept;

// The step of a durable replacement that failed.
enum class DurableWriteStage { createTemporary, writeTemporary, rename, syncDirectory };

// A failed durable replacement: the system's error and the step it happened in.
class DurableWriteError : public SystemError {
public:
    DurableWriteError(DurableWriteStage stage, const SystemError& cause)
        : SystemError(cause.domain(), cause.code(), cause.localizedDescription()), stage_(stage) {}
    DurableWriteStage stage() const noexcept { return stage_; }

private:
    DurableWriteStage stage_;
};

// What write does when something exists at path already.
enum class Existing { replace, keep };

// Writes bytes to path durably; every file written whole is written this way. Creates a new
// temporary file in path's folder (temporary when given, which must name a new file there;
// otherwise path followed by ".tmp-" and 12 random hexadecimal digits), gives it exactly mode
// whatever the umask, writes every byte, flushes it, renames it to path and flushes the folder.
// With Existing::keep the rename never replaces anything: something at path fails it (EEXIST).
// Before the rename every failure removes the temporary and leaves path as it was. Throws
// DurableWriteError naming the step that failed.
void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
           const std::filesystem::path& temporary = {}, Existing existing = Existing::replace);
// The same for bytes held as Bytes.
void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600,
           const std::filesystem::path& temporary = {}, Existing existing = Existing::replace);

// Creates path as a new file (never replacing anything, not even a link) with exactly mode, writes
// every byte and flushes it; the caller flushes the folder when the name must last. A file that
// cannot be written completely is removed again. Throws SystemError (EEXIST when something exists).
void createExclusive(const std::filesystem::path& path, const Bytes& bytes, mode_t mode);

// Flushes the existing file at path (not through a link) to stable storage. Throws SystemError.
void flushFile(const std::filesystem::path& path);

// fsyncs the directory itself so that an entry made, renamed or removed in it survives a power
// loss. Throws SystemError.
void syncDirectory(const std::filesystem::path& directory);

// Creates path and every missing folder above it, each with exactly mode whatever the umask (so
// none inherits a set-group-ID bit), and flushes each folder it makes into its parent: what is
// later written into a new folder cannot be lost with the folder on a power cut. Existing folders
// are left as they are. Throws SystemError.
void createDirectories(const std::filesystem::path& path, mode_t mode);

// Flushes folder and each existing folder above it, up to and including durable (the home folder,
// say) or the file system's root, whichever comes first; folders this process flushed here
// before end the walk, so each is flushed once per process. For folders another program may have
// made and never flushed: what is written below them cannot be lost with them on a power cut.
// Missing folders are passed over. Throws SystemError when a folder cannot be opened or flushed.
void syncFoldersUpTo(const std::filesystem::path& folder, const std::filesystem::path& durable);

// Reads a regular file of at most maxBytes without following a final symbolic link and without
// blocking on FIFOs or devices. Nothing when it is missing, not a regular file, larger than
// maxBytes or unreadable.
std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vintrel::atomic_file
