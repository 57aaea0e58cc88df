/*
 * Runs a callback as an unprivileged user in a forked child and brings its text back through a
 * pipe. answersWithModes compares that with the same callback run as root across permission
 * changes: it sets one item's mode, asks root, hands the tree to the ordinary user, asks again in
 * the child, then returns the tree to root and restores the mode. The identity switch and
 * ownership changes need the process to run as root.
 */
#include "support/OrdinaryUser.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace vintrel::test {
namespace {

void writeAll(int fd, const std::string& text) {
    // Writes until all the text is out, retrying on EINTR; any other failure or a zero write just
    // stops, leaving the reader with what arrived.
    for (std::size_t done = 0; done < text.size();) {
        const auto wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// Gives every item of the tree at root, root included, to owner and group (links themselves).
void giveTree(const std::filesystem::path& root, uid_t owner, gid_t group) {
    const auto give = [&](const std::filesystem::path& item) {
        if (::lchown(item.c_str(), owner, group) != 0) {
            throw std::runtime_error("could not give " + item.string() + " away: " + std::strerror(errno));
        }
    };
    give(root);
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) give(item.path());
}

}  // namespace

std::string answerAsOrdinaryUser(const std::function<std::string()>& answer) {
    int channel[2];
    // O_CLOEXEC keeps the write end out of programs the callback starts, so they cannot hold it
    // open and delay the parent's end of file.
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::string("no child: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(channel[0]);
        // Groups are dropped first, then the group is set, then the user, since after setresuid
        // the process can no longer change its groups; the geteuid check confirms the switch.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOrdinaryGroup, kOrdinaryGroup, kOrdinaryGroup) != 0 ||
            ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 || ::geteuid() != kOrdinaryUser) {
            writeAll(channel[1], std::string("could not become the ordinary user: ") + std::strerror(errno));
            ::_exit(1);
        }
        std::string text;
        try {
            text = answer();
        } catch (const std::exception& failure) {
            // An exception becomes the answer text, so the child still exits 0 and the parent sees
            // the message.
            text = std::string("exception: ") + failure.what();
        }
        writeAll(channel[1], text);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Reads until end of file, which comes once the child has written and exited.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed child's text, such as the switch error, comes back with a prefix so a comparison
    // shows it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + text;
    return text;
}

std::vector<RootAndOrdinaryUserAnswers> answersWithModes(const std::filesystem::path& tree,
                                                         const std::vector<ModeCase>& cases,
                                                         const std::function<std::string()>& answer) {
    std::vector<RootAndOrdinaryUserAnswers> all;
    for (const auto& testCase : cases) {
        const auto item = tree / testCase.item;
        // The item's current bits are saved so they can be put back after the case.
        const auto before = std::filesystem::symlink_status(item).permissions();
        std::filesystem::permissions(item, testCase.mode);
        RootAndOrdinaryUserAnswers answers;
        answers.root = answer();
        giveTree(tree, kOrdinaryUser, kOrdinaryGroup);
        answers.ordinaryUser = answerAsOrdinaryUser(answer);
        giveTree(tree, 0, 0);
        std::filesystem::permissions(item, before);
        all.push_back(std::move(answers));
    }
    return all;
}

std::vector<RootAndOrdinaryUserAnswers> expectedAlike(const std::vector<ModeCase>& cases) {
    std::vector<RootAndOrdinaryUserAnswers> all;
    for (const auto& testCase : cases) all.push_back({testCase.expected, testCase.expected});
    return all;
}

}  // namespace vintrel::test
