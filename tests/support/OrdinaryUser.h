#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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
        *out << "{root: \"" << answers.root << "\", the ordinary user: \"" << answers.ordinaryUser << "\"}";
    }
};

// One mode given to one item of a tree (a path inside it), and the answer expected about it.
struct ModeCase {
    std::string item;
    std::filesystem::perms mode;
    std::string expected;
};

// For each case in turn: gives the item its mode, takes answer as root on the tree as root's own
// and as the ordinary user on the tree given to that user, then gives the tree back to root and the
// item its mode before. Only root can do this; an item that cannot be given away throws
// std::runtime_error.
std::vector<RootAndOrdinaryUserAnswers> answersWithModes(const std::filesystem::path& tree,
                                                         const std::vector<ModeCase>& cases,
                                                         const std::function<std::string()>& answer);

// Each case's expected answer, from root and from the ordinary user alike.
std::vector<RootAndOrdinaryUserAnswers> expectedAlike(const std::vector<ModeCase>& cases);

}  // namespace vintrel::test
