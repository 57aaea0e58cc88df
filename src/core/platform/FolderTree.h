#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/platform/Error.h"

// Walks and empties folder trees through folder descriptors: every item is looked up, opened and
// removed relative to its open folder, never by its whole path, so no path length stops a walk
// half-way. Items are judged by their modes, never by whether this process could open them, so root
// and an ordinary user meet the same tree.
namespace vintrel::folder_tree {

// What an item is, from its own attributes.
enum class ItemKind : std::uint8_t {
    folder,          // a folder whose owner may list and enter it (read and search bits)
    file,            // a regular file with one link whose owner may read it
    closedFolder,    // a folder whose owner may not list or enter it: never entered
    unreadableFile,  // a regular file with one link whose owner may not read it
    linkOrSpecial,   // a symbolic link, device, pipe or socket, or a regular file with several links
};

// One item met by walk; everything in it is valid during the visit only.
struct Item {
    std::string_view path;      // below the root, "/"-separated
    int folder;                 // the open folder that holds it
    const char* name;           // its name in that folder
    const struct stat& status;  // its attributes (a link's own)
    ItemKind kind;
    int file;  // with openFiles, a file of kind file open for reading; -1 otherwise
};

// The walk could not open or list a folder (the root included).
class ListingFailure : public SystemError {
public:
    using SystemError::SystemError;
};

// Visits every item below the folder at root (hidden items included, root itself not), a folder
// before what it holds, and enters a folder of kind folder when visit returns true for it. With
// openFiles each file is opened for reading as it is met (one look-up fewer than reading its
// attributes first; an item that cannot be opened is looked at instead). Throws ListingFailure, and
// SystemError naming the item whose attributes cannot be read; the visitor's exceptions pass.
void walk(const std::filesystem::path& root, const std::function<bool(const Item&)>& visit, bool openFiles = false);

// Removes everything below the folder at root, which stays; folders whose owner may not list, enter
// or change them are opened up for the owner first. Throws SystemError naming the item that could
// not be removed and why.
void empty(const std::filesystem::path& root);

}  // namespace vintrel::folder_tree
