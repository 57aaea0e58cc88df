/*
 * File-tree helpers for installing an update, all using lstat or O_NOFOLLOW so a symbolic link is
 * never followed. copyTreeDurably recurses through copyEntry with one shared 1 MiB buffer. It
 * creates each file and folder with owner-only mode, then sets the source's permission bits and
 * fsyncs it. flushTree fsyncs an existing tree from the bottom up, and removeTree empties and
 * deletes one. rejectLinksAndSpecialFiles hands the walk to folder_tree and maps its findings to
 * NativeUpdateSecurityError codes.
 */
#include "core/update/NativeUpdateFileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/FileDescriptor.h"
#include "core/platform/FolderTree.h"
#include "core/platform/Unicode.h"
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {
namespace {

// lstat describes a symbolic link itself rather than its target, so both existence checks below
// return false for a link, and a missing path throws.
struct stat attributesOf(const std::filesystem::path& url) {
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) {
        throw SystemError::fromErrno(errno, "Could not read the attributes of " + url.string());
    }
    return status;
}

constexpr const char* kCopyContext = "Could not copy the new version";
// 1 << 20 bytes, 1 MiB, allocated once per copyTreeDurably call and reused for every file.
constexpr std::size_t kCopyBufferSize = 1 << 20;

// The names in a folder other than "." and "..".
std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) throw SystemError::fromErrno(errno, "Could not list " + folder.string());
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is reset before each call and
    // read after the loop to tell the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int code = errno;
    ::closedir(directory);
    if (code != 0) throw SystemError::fromErrno(code, "Could not list " + folder.string());
    return names;
}

[[noreturn]] void copyFailed(int code) { throw SystemError::fromErrno(code, kCopyContext); }

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode,
              std::vector<char>& buffer) {
    const FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.valid()) copyFailed(errno);
    // O_EXCL fails when the target already exists, so a copy never writes into an existing file;
    // mode 0600 keeps it owner-only until fchmod.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!target.valid()) copyFailed(errno);
    for (;;) {
        const auto got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried, not treated as a failure.
            if (errno == EINTR) continue;
            copyFailed(errno);
        }
        if (got == 0) break;
        if (const int error = atomic_file::writeAll(target.get(), buffer.data(), static_cast<std::size_t>(got))) {
            copyFailed(error);
        }
    }
    // Permission bits are applied after writing, so a read-only source mode cannot block the
    // writes; & 07777 drops the file-type bits from st_mode.
    if (::fchmod(target.get(), mode & 07777) != 0 || ::fsync(target.get()) != 0) copyFailed(errno);
    // The close result is checked too, since close can report a write error.
    if (!target.close()) copyFailed(errno);
}

void copyEntry(const std::filesystem::path& from, const std::filesystem::path& to, std::vector<char>& buffer) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) copyFailed(errno);
    if (S_ISREG(status.st_mode)) {
        copyFile(from, to, status.st_mode, buffer);
        return;
    }
    // The trees copied here were checked to hold nothing else.
    if (!S_ISDIR(status.st_mode)) {
        throw NativeUpdateSecurityError(NativeUpdateSecurityError::Code::archiveContainsLinkOrSpecialFile);
    }
    // Created 0700 so children can be added even when the source folder's mode denies writing; its
    // real mode is set after they are copied.
    if (::mkdir(to.c_str(), 0700) != 0) copyFailed(errno);
    for (const auto& name : entryNames(from)) copyEntry(from / name, to / name, buffer);
    FileDescriptor folder(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.valid()) copyFailed(errno);
    // The folder is fsynced only after all its children, so its entries are flushed after the
    // items they name.
    if (::fchmod(folder.get(), status.st_mode & 07777) != 0 || ::fsync(folder.get()) != 0) copyFailed(errno);
}

}  // namespace

bool directoryExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url) {
    return S_ISDIR(attributesOf(url).st_mode);
}

bool regularFileExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url) {
    return S_ISREG(attributesOf(url).st_mode);
}

bool isSafePathComponent(std::string_view text) {
    // Example: "a.b" passes, while "..", "a/b" and "a\b" fail.
    if (text.empty() || text == "." || text == "..") return false;
    if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
    if (!unicode::isValidUtf8(text)) return false;
    const auto all = unicode::scalars(text);
    return std::none_of(all.begin(), all.end(), unicode::isControlOrFormat);
}

void rejectLinksAndSpecialFiles(const std::filesystem::path& root) {
    using Code = NativeUpdateSecurityError::Code;
    using folder_tree::ItemKind;
    try {
        folder_tree::walk(root, [](const folder_tree::Item& item) {
            if (item.kind == ItemKind::linkOrSpecial)
                throw NativeUpdateSecurityError(Code::archiveContainsLinkOrSpecialFile);
            // Judged by mode, never entered or opened: root, who could read them, answers as the
            // ordinary user who cannot.
            if (item.kind == ItemKind::closedFolder || item.kind == ItemKind::unreadableFile) {
                throw NativeUpdateSecurityError(Code::invalidApplicationBundle);
            }
            return true;
        });
    } catch (const folder_tree::ListingFailure&) {
        // A listing failure anywhere in the tree is reported as a bad bundle, not as a system
        // error.
        throw NativeUpdateSecurityError(Code::invalidApplicationBundle);
    }
}

void copyTreeDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::vector<char> buffer(kCopyBufferSize);
    copyEntry(from, to, buffer);
}

void flushTree(const std::filesystem::path& root) {
    // Children are flushed before their folder, and a folder is fsynced after everything it names.
    const auto status = attributesOf(root);
    if (S_ISDIR(status.st_mode)) {
        for (const auto& name : entryNames(root)) flushTree(root / name);
    } else if (!S_ISREG(status.st_mode)) {
        // Items that are neither folders nor regular files are skipped, not opened.
        return;
    }
    const FileDescriptor item(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!item.valid() || ::fsync(item.get()) != 0) {
        throw SystemError::fromErrno(errno, "Could not flush " + root.string());
    }
}

void removeTree(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // A path that does not exist counts as success, so removing twice is harmless.
        if (errno == ENOENT) return;
        throw SystemError::fromErrno(errno, "Could not remove " + path.string());
    }
    if (S_ISDIR(status.st_mode)) {
        // A folder of mode 0000 (an archive may carry one) cannot be listed or emptied until its
        // owner may read, write and enter it again.
        if ((status.st_mode & S_IRWXU) != S_IRWXU && ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
            throw SystemError::fromErrno(errno, "Could not remove " + path.string());
        }
        folder_tree::empty(path);
        // ENOENT is tolerated, so an item that disappeared in the meantime counts as removed.
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
            throw SystemError::fromErrno(errno, "Could not remove " + path.string());
        }
        return;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw SystemError::fromErrno(errno, "Could not remove " + path.string());
    }
}

}  // namespace vintrel
