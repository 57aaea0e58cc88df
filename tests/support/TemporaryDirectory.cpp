/*
 * Creates a uniquely named folder under the system temporary folder with mkdtemp and removes it,
 * with everything in it, on destruction, ignoring every error during removal.
 */
#include "support/TemporaryDirectory.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace vintrel::test {

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the real folder name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vintrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinked folders are skipped so that the permissions of targets outside the tree are
        // left as they are.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The iterator never visits the root itself, so the root gets the same owner permissions here
    // before removal.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vintrel::test
