#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/platform/Error.h"
#include "core/platform/UserDefaults.h"

namespace vintrel::private_files {

// The effective user id of this process.
uid_t effectiveUserId();

// What the private-directory rule found at a path.
enum class DirectoryOutcome {
    madePrivate,  // a directory (not a link) owned by the effective user, now with mode 0700
    notPrivate,   // a link, a non-directory or another user's directory: left as it is
};

// Creates path (and missing parents, each flushed into its parent) with mode 0700 when nothing
// exists there, then requires a directory, not a symbolic link, owned by the effective user and
// sets its mode to 0700. The checks and the mode change act on one opened inode, so a swap in
// between cannot redirect them.
// Throws SystemError for failures of the file system itself.
DirectoryOutcome ensurePrivateDirectory(const std::filesystem::path& path);

// Removes the access control lists of the item open as fd, the default one that its new items would
// inherit and the extended access one, so that only its owner, group and mode decide who may use it
// and the creator's umask decides the modes inside it. A file system without such lists has none
// to remove. Throws SystemError naming shown.
void removeAccessControlLists(int fd, const std::filesystem::path& shown);

// What lstat tells of a path, without following a final symbolic link.
struct LinkStatus {
    bool isRegularFile = false;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    std::uint64_t size = 0;
    mode_t permissions = 0;  // the 07777 bits
    uid_t owner = 0;
};

// Throws SystemError (for example ENOENT) when the path cannot be examined.
LinkStatus linkStatus(const std::filesystem::path& path);

// The bytes of a regular file owned by the effective user with no group or other permission bits,
// of minBytes to maxBytes; opened without following a link, checked on the opened file. Nothing
// when any of that does not hold or the file cannot be read.
std::optional<Bytes> readOwnedPrivateFile(const std::filesystem::path& path, std::uint64_t minBytes,
                                          std::uint64_t maxBytes);

// The bytes of the file at path, opened without following a final link; nothing when it holds
// more than maxBytes. Throws SystemError when it cannot be opened or read.
std::optional<Bytes> readAtMost(const std::filesystem::path& path, std::uint64_t maxBytes);

// Adds bytes at the end of the existing file at path (not through a link) and syncs the file to
// stable storage. Throws SystemError; some of the bytes may have landed then.
void appendDurably(const std::filesystem::path& path, const Bytes& bytes);

// Cuts the existing file at path (not through a link) to length bytes and syncs it. Throws SystemError.
void truncateDurably(const std::filesystem::path& path, std::uint64_t length);

}  // namespace vintrel::private_files
