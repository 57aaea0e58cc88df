#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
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

// What root and the ordinary user answered about one tree.
struct RootAndOrdinaryUserAnswers {
    std::string root;
    std::string ordinaryUser;

    friend bool operator==(const RootAndOrdinaryUserAnswers&, const RootAndOrdinaryUserAnswers&) = default;
    friend void PrintTo(const RootAndOrdinaryUserAnswers& answers, std::ostream* out) {
        *out << "root: \"" << answers.root << "\", the ordinary user: \"" << answers.ordinaryUser << "\"";
    }
};

// Gives item (inside tree) mode, then takes answer as root on the tree as root's own, and as the
// ordinary user on the tree given to that user; gives the tree back to root and item its mode
// before. Only root can do this; an item that cannot be given away throws std::runtime_error.
RootAndOrdinaryUserAnswers answersWithMode(const std::filesystem::path& tree, const std::filesystem::path& item,
                                           std::filesystem::perms mode, const std::function<std::string()>& answer);

}  // namespace vintrel::test
