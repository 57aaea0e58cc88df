#pragma once

#include <filesystem>
#include <string_view>

// Checks on bundle and extraction trees that never follow a symbolic link.
namespace vintrel {

// True for a directory that is not a symbolic link. Throws SystemError when the item's attributes
// cannot be read (a missing item included).
bool directoryExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url);

// True for a regular file that is not a symbolic link. Throws SystemError like the above.
bool regularFileExistsWithoutFollowingSymbolicLink(const std::filesystem::path& url);

// True for one plain path component: non-empty, neither "." nor "..", without "/" or a backslash,
// and without control or format characters (ill-formed UTF-8 is not plain).
bool isSafePathComponent(std::string_view text);

// Walks everything below root (hidden items included; root itself is the caller's to check) through
// folder descriptors, judging items by mode as the extraction's tree check does. Throws
// NativeUpdateSecurityError archiveContainsLinkOrSpecialFile for a symbolic link, an item that is
// neither a directory nor a regular file, or a regular file with more than one hard link;
// invalidApplicationBundle for a folder its owner may not list and enter or a file its owner may
// not read (never entered or read, so root and an ordinary user answer alike), and when the tree
// cannot be listed; SystemError when an item's attributes cannot be read.
void rejectLinksAndSpecialFiles(const std::filesystem::path& root);

// Copies the tree at from (folders and regular files, with their permission bits) to the new path
// to and flushes every file and folder it made to disk before returning, so that a later rename
// naming the copy cannot outlive its contents on a power cut. Throws SystemError whose text is
// "Could not copy the new version: " and the system's cause; what was copied so far stays.
void copyTreeDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes every regular file and folder of the tree at root (root included) to disk. Throws
// SystemError when an item cannot be opened or flushed.
void flushTree(const std::filesystem::path& root);

// Removes the item at path and everything below it, below path through folder descriptors so that
// no path length leaves anything behind; nothing there is no failure. Folders the owner may not
// read, write or enter are opened up for the owner first. Throws SystemError naming the item
// that could not be removed and why.
void removeTree(const std::filesystem::path& path);

}  // namespace vintrel
