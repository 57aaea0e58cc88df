/*
 * Walks or empties a folder tree through descriptors opened relative to their parent, never
 * following a symbolic link. Walk keeps the path below the root in relative_, extends it for each
 * entry, cuts it back afterwards, and calls visit for every item. Visit's answer decides whether a
 * folder is entered. emptyFolder collects a folder's names first and then removes each item,
 * emptying subfolders depth first. Each failure throws with the path shown from the root.
 */
#include "core/platform/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/FileDescriptor.h"

namespace vintrel::folder_tree {
namespace {

// A final symbolic link fails to open, and so does anything that is not a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct FolderClose {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using Listing = std::unique_ptr<DIR, FolderClose>;

[[noreturn]] void listingFailed(int cause, const std::string& shown) {
    // For example: "Could not list /r/a: Permission denied".
    throw ListingFailure("errno", cause, "Could not list " + shown + ": " + std::strerror(cause));
}

// The folder open as fd, listed; the listing owns fd from here on, also when this fails.
Listing listingOf(int fd, const std::string& shown) {
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        // errno is saved first, because close may change it.
        const int cause = errno;
        ::close(fd);
        listingFailed(cause, shown);
    }
    return Listing(listing);
}

// The next name in listing other than "." and ".."; nothing at the end, or on a failure, whose errno
// goes to failure (0 at the end).
const dirent* nextEntry(DIR* listing, int& failure) {
    for (;;) {
        // readdir leaves errno untouched at the end, so clearing it tells the end apart from a
        // failure.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            failure = errno;
            return nullptr;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return entry;
    }
}

ItemKind kindOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        // A folder is entered only when its owner bits allow both reading and entering; any other
        // folder is closedFolder.
        return (status.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR) ? ItemKind::folder
                                                                             : ItemKind::closedFolder;
    }
    // Symbolic links, devices, pipes and regular files with more than one hard link all count as
    // linkOrSpecial. A file with st_nlink 2 is one of them.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return ItemKind::linkOrSpecial;
    return (status.st_mode & S_IRUSR) != 0 ? ItemKind::file : ItemKind::unreadableFile;
}

class Walk {
public:
    Walk(const std::filesystem::path& root, const std::function<bool(const Item&)>& visit, bool openFiles)
        : root_(root.string()), visit_(visit), openFiles_(openFiles) {}

    void run() {
        const int fd = ::open(root_.c_str(), kFolderFlags);
        if (fd < 0) listingFailed(errno, root_);
        folder(fd);
    }

private:
    // For example, root "/r" with relative_ "a/b" shows as "/r/a/b".
    std::string shown() const { return relative_.empty() ? root_ : root_ + "/" + relative_; }

    // The items of the folder open as fd (taken over), whose path below the root is relative_.
    void folder(int fd) {
        const auto listing = listingOf(fd, shown());
        const auto folderLength = relative_.size();
        int failure = 0;
        while (const dirent* entry = nextEntry(listing.get(), failure)) {
            relative_.resize(folderLength);
            if (folderLength != 0) relative_ += '/';
            // For example, inside "a" the entry "b" makes relative_ "a/b"; it is cut back to "a"
            // after the item.
            relative_ += entry->d_name;
            item(fd, entry->d_name, entry->d_type == DT_REG);
            relative_.resize(folderLength);
        }
        if (failure != 0) listingFailed(failure, shown());
    }

    void item(int folderFd, const char* name, bool listedRegular) {
        struct stat status {};
        // Only entries the listing reports as regular are opened. O_NONBLOCK keeps a pipe swapped
        // in from blocking the open, and O_NOFOLLOW rejects a link.
        const FileDescriptor file(openFiles_ && listedRegular
                                      ? ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                      : -1);
        // When the file is open, its attributes come from the descriptor, so the kind and the
        // descriptor describe the same file.
        const bool opened = file.valid() && ::fstat(file.get(), &status) == 0;
        if (!opened && ::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            throw SystemError::fromErrno(errno, "Could not read the attributes of " + shown());
        }
        const auto kind = kindOf(status);
        // The descriptor closes when item returns, so visit may use it only during its call.
        const int readable = opened && kind == ItemKind::file ? file.get() : -1;
        const bool enter = visit_(Item{relative_, folderFd, name, status, kind, readable});
        // closedFolder items and folders that visit declined are not entered.
        if (kind != ItemKind::folder || !enter) return;
        const int child = ::openat(folderFd, name, kFolderFlags);
        // Recursion goes as deep as the tree, and each level keeps its listing open.
        if (child < 0) listingFailed(errno, shown());
        folder(child);
    }

    std::string root_;
    // A reference: the function must outlive the Walk, and walk() keeps it only for its call.
    const std::function<bool(const Item&)>& visit_;
    bool openFiles_;
    std::string relative_;
};

[[noreturn]] void removalFailed(int cause, const std::string& shown) {
    throw SystemError::fromErrno(cause, "Could not remove " + shown);
}

// Empties the folder open as fd (taken over), shown as shown.
void emptyFolder(int fd, const std::string& shown) {
    std::vector<std::string> names;
    {
        // listingOf takes over and closes the descriptor it gets, so it gets a copy while fd stays
        // for removals. Names are read in full before anything is removed.
        const int listed = ::dup(fd);
        if (listed < 0) removalFailed(errno, shown);
        const auto listing = listingOf(listed, shown);
        int failure = 0;
        while (const dirent* entry = nextEntry(listing.get(), failure)) names.emplace_back(entry->d_name);
        if (failure != 0) listingFailed(failure, shown);
    }
    const FileDescriptor folder(fd);
    for (const auto& name : names) {
        const auto itemShown = shown + "/" + name;
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // The item vanished after listing; there is nothing to remove.
            if (errno == ENOENT) continue;
            removalFailed(errno, itemShown);
        }
        if (S_ISDIR(status.st_mode)) {
            // A folder of mode 0000 (an archive may carry one) cannot be listed or emptied until its
            // owner may read, write and enter it again.
            if ((status.st_mode & S_IRWXU) != S_IRWXU &&
                ::fchmodat(folder.get(), name.c_str(), (status.st_mode & 07777) | S_IRWXU, 0) != 0) {
                removalFailed(errno, itemShown);
            }
            const int child = ::openat(folder.get(), name.c_str(), kFolderFlags);
            if (child < 0) removalFailed(errno, itemShown);
            emptyFolder(child, itemShown);
        }
        if (::unlinkat(folder.get(), name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
            errno != ENOENT) {
            removalFailed(errno, itemShown);
        }
    }
}

}  // namespace

void walk(const std::filesystem::path& root, const std::function<bool(const Item&)>& visit, bool openFiles) {
    Walk(root, visit, openFiles).run();
}

void empty(const std::filesystem::path& root) {
    const int fd = ::open(root.c_str(), kFolderFlags);
    if (fd < 0) removalFailed(errno, root.string());
    // Only the contents are removed; the root folder itself stays.
    emptyFolder(fd, root.string());
}

}  // namespace vintrel::folder_tree
