#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

#include "core/platform/UserDefaults.h"

namespace vintrel::atomic_file {

// Replaces path with bytes durably: writes a new temporary file (created with mode) beside it,
// fsyncs it, renames it over path and fsyncs the directory. On any failure the temporary file is
// removed, path is left as it was, and SystemError is thrown.
void write(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600);

// fsyncs the directory itself so that a rename or removal inside it survives a power loss.
// Throws SystemError.
void syncDirectory(const std::filesystem::path& directory);

// Reads a regular file of at most maxBytes without following a final symbolic link and without
// blocking on FIFOs or devices. Nothing when it is missing, not a regular file, larger than
// maxBytes or unreadable.
std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vintrel::atomic_file
