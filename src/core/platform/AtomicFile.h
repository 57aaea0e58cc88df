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

// Replaces path with bytes durably; every file written whole is written this way. Creates a new
// temporary file in path's folder (temporary when given, which must name a new file there;
// otherwise path followed by ".tmp-" and 12 random hexadecimal digits), gives it exactly mode
// whatever the umask, writes every byte, flushes it, renames it over path and flushes the folder.
// Before the rename every failure removes the temporary and leaves path as it was. Throws
// DurableWriteError naming the step that failed.
void write(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
           const std::filesystem::path& temporary = {});
// The same for bytes held as Bytes.
void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600,
           const std::filesystem::path& temporary = {});

// fsyncs the directory itself so that a rename or removal inside it survives a power loss.
// Throws SystemError.
void syncDirectory(const std::filesystem::path& directory);

// Reads a regular file of at most maxBytes without following a final symbolic link and without
// blocking on FIFOs or devices. Nothing when it is missing, not a regular file, larger than
// maxBytes or unreadable.
std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vintrel::atomic_file
