/*
 * Checks FileUserDefaults, a store that maps keys to bytes and keeps them in a JSON file on disk.
 * Each test prepares a settings file in a temporary folder, sometimes broken, linked, unreadable
 * or replaced by a folder. It then reads and writes through one or more instances and inspects the
 * files left behind. The tests pin down these rules: the file gets mode 0600, and unparseable
 * content reads as empty and is moved aside once, before the first save, to a name containing
 * ".unreadable-". Each move sends one report line to the optional callback. Links to regular files
 * are followed, concurrent instances lose no keys, and saves are flushed to disk.
 */
#include "core/platform/FileUserDefaults.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "core/platform/BoundedJson.h"
#include "core/platform/Error.h"
#include "support/FileContents.h"
#include "support/FlushLog.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

using test::bytesOf;

// User and group id taken on by the child in the root-only case.
constexpr uid_t kNobody = 65534;

// Reads the whole file as raw bytes, to compare what a moved-aside copy holds with what was
// written.
Bytes contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The moved-aside copies in folder.
std::vector<std::filesystem::path> asidesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Matches on the substring alone, so any name containing .unreadable- counts as one
        // moved-aside copy.
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

TEST(FileUserDefaultsTest, StoresReplacesAndRemovesDataValuesInAPrivateFile) {
    test::TemporaryDirectory folder;
    // Neither config nor the file exists yet, so the first setData must create both.
    const auto file = folder / "config" / "defaults.json";
    FileUserDefaults defaults(file);

    EXPECT_EQ(defaults.data("missing"), std::nullopt);
    defaults.setData("a", bytesOf("{\"x\":1}"));
    // Bytes 0 and 255 are not text, which checks that arbitrary bytes round-trip.
    defaults.setData("b", Bytes{0, 255, 10});
    // Writing a key again replaces its value, so reopened sees only the second one.
    defaults.setData("a", bytesOf("second"));

    // A second instance on the same file sees what the first one saved.
    FileUserDefaults reopened(file);
    EXPECT_EQ(reopened.data("a"), bytesOf("second"));
    EXPECT_EQ(reopened.data("b"), (Bytes{0, 255, 10}));

    reopened.removeObject("a");
    // Removing an absent key is a no-op and must not throw.
    reopened.removeObject("never-there");
    // The first instance sees the removal made through reopened, so its reads reflect saves made
    // by other instances.
    EXPECT_EQ(defaults.data("a"), std::nullopt);
    EXPECT_EQ(defaults.data("b"), (Bytes{0, 255, 10}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileUserDefaultsTest, ForeignContentReadsAsEmptyAndOnlyWhatCannotBeParsedIsMovedAsideOnWrite) {
    struct Case {
        std::string content;
        bool movedAside;
    };
    // content becomes the whole file, and movedAside says whether the first save must move it
    // aside. In these cases, a valid JSON object whose members have the wrong shape only hides
    // those keys. Text that is not a JSON object, or that nests too deep, is moved.
    const Case cases[] = {
        {"", false},  // nothing there to lose
        {"{not json", true},
        {"[1,2,3]", true},
        {"\"text\"", true},
        {"{\"k\": \"plain string\"}", false},
        {"{\"k\": {\"data\": 5}}", false},
        {"{\"k\": {\"data\": \"***not base64***\"}}", false},
        // Nesting within the bound is data like any other; past it the file is refused whole
        // (copying or printing it would overflow the stack), as deep as a hostile file may go.
        {"{\"x\":" + std::string(bounded_json::kMaximumDepth - 1, '[') +
             std::string(bounded_json::kMaximumDepth - 1, ']') + "}",
         false},
        {"{\"x\":" + std::string(bounded_json::kMaximumDepth, '[') + std::string(bounded_json::kMaximumDepth, ']') +
             "}",
         true},
        {"{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", true},
    };
    for (const auto& c : cases) {
        // Traces only the first 80 characters, since the deep cases run to 200,000.
        SCOPED_TRACE(c.content.substr(0, 80));
        test::TemporaryDirectory folder;
        const auto file = folder / "defaults.json";
        std::ofstream(file, std::ios::trunc) << c.content;
        std::vector<std::string> reports;
        // Each line passed to the callback is one report; the reports are counted against the
        // moved-aside copies.
        FileUserDefaults defaults(file, [&](const std::string& line) { reports.push_back(line); });
        // Whatever the file holds, k reads as absent; a wrong-shaped k member is ignored, not
        // thrown over.
        EXPECT_EQ(defaults.data("k"), std::nullopt);
        defaults.setData("other", bytesOf("v"));
        EXPECT_EQ(defaults.data("other"), bytesOf("v"));
        const auto moved = asidesIn(folder.path());
        // The empty file leaves nothing to move, and each unparseable case leaves exactly one
        // copy.
        ASSERT_EQ(moved.size(), c.movedAside ? 1u : 0u);
        EXPECT_EQ(reports.size(), moved.size());
        if (c.movedAside) {
            // The moved copy holds the original bytes unchanged, so nothing that was in the file
            // is lost.
            EXPECT_EQ(contentsOf(moved.front()), bytesOf(c.content));
        }
    }
}

// Runs defaults' load and save in a child that has dropped root for "nobody". False when that user
// cannot be taken on or cannot reach the file's folder here; test failures are recorded.
bool loadAndSaveAsNobody(const std::filesystem::path& file) {
    // Exit status meaning the child could not become nobody or reach the folder. It is distinct
    // from 0 for success, 1 for a wrong result and 2 for a thrown exception.
    constexpr int kCannot = 77;
    // The child reports only through _exit, so it never returns into the forked test runner or
    // flushes the parent's copied buffers.
    const pid_t child = ::fork();
    if (child == 0) {
        // Supplementary groups and the group are changed first, because after setuid the child no
        // longer has the privilege to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannot);
        // access checks with the now-real nobody ids whether that user can write and search the
        // folder before the test relies on it.
        if (::access(file.parent_path().c_str(), W_OK | X_OK) != 0) ::_exit(kCannot);
        try {
            FileUserDefaults defaults(file, [](const std::string&) {});
            const bool readAsEmpty = !defaults.data("theme").has_value();
            defaults.setData("saved", bytesOf("new"));
            ::_exit(readAsEmpty && defaults.data("saved") == bytesOf("new") ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    // A failed fork or wait counts as unable to run, not as a failure.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) return false;
    // Any other outcome is a real failure and is recorded in the calling test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody: status " << status;
    return true;
}

TEST(FileUserDefaultsTest, AnUnreadableFileIsMovedAsideWholeBeforeTheFirstSave) {
    const std::string settings = R"({"theme":{"data":"ZGFyaw=="},"limit":{"data":"NzA="}})";
    // What the moved-aside entry must be: a regular file with the original bytes, a fifo, or a
    // symbolic link keeping its old target.
    enum class Kept { bytes, fifo, link };
    struct Case {
        const char* name;
        // Puts the bad file at file (helpers beside it in the case's folder); returns what must survive.
        std::function<Bytes(const std::filesystem::path& file)> make;
        Kept kept;
        bool asAnotherUser = false;
    };
    // Writes bytes as the whole file and returns them, so make can return what must survive.
    const auto write = [](const std::filesystem::path& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    // Only root can drop to nobody, so only under root does the mode 000 case run as another user.
    // Otherwise this process cannot read the file itself.
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"truncated", [&](const auto& file) { return write(file, bytesOf(settings.substr(0, 30))); }, Kept::bytes},
        {"16 MiB + 1",
         [&](const auto& file) {
             Bytes big = bytesOf(settings);
             // Pads with spaces after the closing brace, which JSON allows, to one byte past 16
             // MiB.
             big.resize(16 * 1024 * 1024 + 1, ' ');  // still valid JSON, only too large to read
             return write(file, big);
         },
         Kept::bytes},
        {"fifo",
         [](const auto& file) {
             // A plain open for reading blocks on a fifo until a writer appears; here the fifo
             // itself must end up as the aside entry.
             EXPECT_EQ(::mkfifo(file.c_str(), 0644), 0);
             return Bytes{};
         },
         Kept::fifo},
        {"mode 000",
         [&](const auto& file) {
             write(file, bytesOf(settings));
             // No permission bits at all: even the owner cannot read it, unless the process is
             // root.
             std::filesystem::permissions(file, std::filesystem::perms::none);
             return bytesOf(settings);
         },
         Kept::bytes, root},
        {"link to /dev/zero",
         [](const auto& file) {
             // /dev/zero yields zeros without end, so reading through this link never reaches the
             // end of a file.
             std::filesystem::create_symlink("/dev/zero", file);
             return Bytes{};
         },
         Kept::link},
        {"link to a folder",
         [](const auto& file) {
             std::filesystem::create_directory(file.parent_path() / "folder");
             // A link to a folder, which cannot be read as a file.
             std::filesystem::create_symlink(file.parent_path() / "folder", file);
             return Bytes{};
         },
         Kept::link},
        {"link to nothing",
         [](const auto& file) {
             // A dangling link whose target does not exist.
             std::filesystem::create_symlink(file.parent_path() / "missing.json", file);
             return Bytes{};
         },
         Kept::link},
    };
    std::string skipped;  // the case another user could not reach here, told once the others ran
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory base;
        const auto folder = base / "config";
        std::filesystem::create_directory(folder);
        const auto file = folder / "defaults.json";
        // make returns the bytes the aside must hold; they are empty for fifo and link cases,
        // whose contents are not checked.
        const Bytes original = c.make(file);
        // The link target is read now, before the save replaces the link at file.
        const auto linkTarget = c.kept == Kept::link ? std::filesystem::read_symlink(file) : std::filesystem::path();

        std::vector<std::string> reports;
        if (c.asAnotherUser) {
            // Root reads anything: only another user meets the unreadable file.
            std::filesystem::permissions(base.path(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::others_exec);
            // nobody owns config, so it can rename root's file aside and create the new one there.
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
            if (!loadAndSaveAsNobody(file)) {
                // The case is remembered rather than skipped now, so the remaining cases still
                // run.
                skipped = std::string(c.name) + ": another user cannot reach " + folder.string() + " here";
                continue;
            }
        } else {
            FileUserDefaults defaults(file, [&](const std::string& line) { reports.push_back(line); });
            EXPECT_EQ(defaults.data("theme"), std::nullopt);  // lenient: reads as empty
            defaults.setData("saved", bytesOf("new"));
            defaults.setData("second", bytesOf("save"));  // moved aside once only
            ASSERT_EQ(reports.size(), 1u);
        }

        const auto moved = asidesIn(folder);
        ASSERT_EQ(moved.size(), 1u);
        // The aside name starts with the file's own name and lands beside it in the same folder.
        EXPECT_TRUE(moved.front().filename().string().starts_with("defaults.json.unreadable-"));
        if (!c.asAnotherUser) {
            // The report names the full path of the moved copy.
            EXPECT_NE(reports.front().find(moved.front().string()), std::string::npos);
        }
        struct stat kept {};
        // lstat examines a moved link itself, not what it points to.
        ASSERT_EQ(::lstat(moved.front().c_str(), &kept), 0);
        switch (c.kept) {
            case Kept::bytes:
                EXPECT_TRUE(S_ISREG(kept.st_mode));
                // Another user cannot change root's file: it stays as private as it was.
                EXPECT_EQ(kept.st_mode & 0777, c.asAnotherUser ? 0u : 0600u);
                EXPECT_EQ(contentsOf(moved.front()), original);
                break;
            case Kept::fifo:
                EXPECT_TRUE(S_ISFIFO(kept.st_mode));
                // The fifo was made 0644 and is now 0600, so the moved-aside entry is made
                // private.
                EXPECT_EQ(kept.st_mode & 0777, 0600u);
                break;
            case Kept::link:
                EXPECT_TRUE(S_ISLNK(kept.st_mode));
                // The moved link keeps its old target, so the broken or odd link is preserved, not
                // followed.
                EXPECT_EQ(std::filesystem::read_symlink(moved.front()), linkTarget);
                break;
        }
        // The settings file is now a regular private file holding what was saved.
        struct stat fresh {};
        // lstat again: the new settings file must be a regular file, not the link it replaced.
        ASSERT_EQ(::lstat(file.c_str(), &fresh), 0);
        EXPECT_TRUE(S_ISREG(fresh.st_mode));
        EXPECT_EQ(fresh.st_mode & 0777, 0600u);
        // A fresh instance reads the saved value back, so the save went into the new file.
        EXPECT_EQ(FileUserDefaults(file).data("saved"), bytesOf("new"));
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(FileUserDefaultsTest, ALinkToARegularFileIsFollowedAndKept) {
    test::TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "dotfiles");
    std::filesystem::create_directories(folder / "config");
    const auto target = folder / "dotfiles" / "vintrel.json";
    const auto file = folder / "config" / "defaults.json";
    std::ofstream(target) << R"({"theme":{"data":"ZGFyaw=="}})";
    // A relative target, resolved from the config folder to the file in dotfiles.
    std::filesystem::create_symlink("../dotfiles/vintrel.json", file);

    std::vector<std::string> reports;
    FileUserDefaults defaults(file, [&](const std::string& line) { reports.push_back(line); });
    EXPECT_EQ(defaults.data("theme"), bytesOf("dark"));
    // The save goes through the link to the target file, with no report and no aside copy.
    defaults.setData("saved", bytesOf("new"));

    // The link stays a link with its relative target rather than being replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(std::filesystem::read_symlink(file), "../dotfiles/vintrel.json");
    FileUserDefaults direct(target);
    EXPECT_EQ(direct.data("theme"), bytesOf("dark"));
    EXPECT_EQ(direct.data("saved"), bytesOf("new"));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(asidesIn(folder / "config").empty());
    EXPECT_TRUE(asidesIn(folder / "dotfiles").empty());

    // A linked file that cannot be parsed is moved aside in its own folder; the link still leads to
    // the new settings.
    std::ofstream(target, std::ios::trunc) << R"({"theme":{"da)";
    // This save is the first after the damage; the corrupted target is moved aside next to the
    // target, not next to the link.
    defaults.setData("after", bytesOf("repair"));
    ASSERT_EQ(reports.size(), 1u);
    const auto moved = asidesIn(folder / "dotfiles");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(contentsOf(moved.front()), bytesOf(R"({"theme":{"da)"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    // The new settings are written to the target, reached through the link that was kept.
    EXPECT_EQ(FileUserDefaults(target).data("after"), bytesOf("repair"));
}

TEST(FileUserDefaultsTest, AFolderInPlaceOfTheFileReadsAsEmptyAndFailsWritesWithSystemError) {
    test::TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "defaults.json");
    // A folder sits where the file should be, and reading it gives empty.
    FileUserDefaults defaults(folder / "defaults.json");
    EXPECT_EQ(defaults.data("k"), std::nullopt);
    // Unlike the unreadable files above, a write here fails with SystemError.
    EXPECT_THROW(defaults.setData("k", bytesOf("v")), SystemError);
}

TEST(FileUserDefaultsTest, ConcurrentWritersLoseNoKeyAndReadersNeverSeeATornValue) {
    test::TemporaryDirectory folder;
    const auto file = folder / "defaults.json";
    // Separate instances share only the file, as separate processes would.
    FileUserDefaults writerA(file), writerB(file), reader(file);
    const Bytes small = bytesOf("small");
    // Values of very different sizes make a partly written file easy to catch, since a torn read
    // matches neither.
    const Bytes large(16 * 1024, 'L');
    constexpr int kRounds = 25;
    // Set before the reader starts, so a missing value also counts as torn.
    writerA.setData("shared", small);

    std::atomic<bool> stop{false};
    std::atomic<int> tornReads{0};
    std::thread readerThread([&] {
        while (!stop) {
            const auto value = reader.data("shared");
            // Any value other than exactly small or large, or none at all, counts as a torn read.
            if (!value || (*value != small && *value != large)) ++tornReads;
        }
    });
    std::thread threadA([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Alternates the shared value between the two sizes while adding a new key each round.
            writerA.setData("shared", i % 2 ? large : small);
            writerA.setData("a" + std::to_string(i), bytesOf("A"));
        }
    });
    std::thread threadB([&] {
        // Adds its own keys at the same time through a separate instance.
        for (int i = 0; i < kRounds; ++i) writerB.setData("b" + std::to_string(i), bytesOf("B"));
    });
    threadA.join();
    threadB.join();
    // The reader stops only after both writers finish, so it reads through all of their saves.
    stop = true;
    readerThread.join();

    EXPECT_EQ(tornReads.load(), 0);
    // Every key from both writers survives, so no writer's save dropped the other's keys.
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(reader.data("a" + std::to_string(i)), bytesOf("A")) << i;
        EXPECT_EQ(reader.data("b" + std::to_string(i)), bytesOf("B")) << i;
    }
}

// A saved setting survives a power cut: the new file is on the disk before it replaces the old one,
// and so is every folder made for it.
TEST(FileUserDefaultsTest, ASaveAndTheFoldersMadeForItReachTheDisk) {
    test::TemporaryDirectory folder;
    const auto file = folder / "config" / "vintrel-host" / "defaults.json";
    // Runs a helper program; loggedRun returns the calls it made, which the checks below search
    // for flushes.
    const auto tool = test::fixtureProgram("durable-write-tool").string();
    for (const char* value : {"first", "second"}) {
        SCOPED_TRACE(value);
        const auto calls = test::loggedRun({tool, "settings", file.string(), "key", value}, folder.path());
        // No replacement of the settings file may lack a flush of the new file before it takes the
        // old one's place.
        EXPECT_EQ(test::unflushedReplacements(calls, file.string()), std::vector<std::string>{});
        // The flag is true only on the first run, the one that creates config and vintrel-host.
        EXPECT_EQ(test::foldersNotFlushedIntoParent(calls, value == std::string("first")), std::vector<std::string>{});
    }
    // The second run's value replaced the first.
    EXPECT_EQ(FileUserDefaults(file).data("key"), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
}

}  // namespace
}  // namespace vintrel
