#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vintrel::test {

// The ordinary user a root test runs a check as: nobody, and its group nogroup.
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

// What answer returns when run in a forked child that dropped to kOrdinaryUser and kOrdinaryGroup
// without supplementary groups (so file modes bind it as they bind any user), or a text saying why
// the child could not answer. Only root can drop to another user; answer must not use the test
// framework, and its exceptions become "exception: " and their text.
std::string answerAsOrdinaryUser(const std::function<std::string()>& answer);

// Gives every item of the tree at root, root included, to owner and group (links themselves).
// Throws std::runtime_error naming an item that could not be given away.
void giveTree(const std::filesystem::path& root, uid_t owner, gid_t group);

}  // namespace vintrel::test
