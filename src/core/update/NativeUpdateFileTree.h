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

// Walks everything below root (hidden items included; root itself is the caller's to check).
// Throws NativeUpdateSecurityError archiveContainsLinkOrSpecialFile for a symbolic link, an item
// that is neither a directory nor a regular file, or a regular file with more than one hard link;
// invalidApplicationBundle when the tree cannot be listed; SystemError when an item cannot be read.
void rejectLinksAndSpecialFiles(const std::filesystem::path& root);

}  // namespace vintrel
