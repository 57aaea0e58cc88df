#include "core/platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/FlushLog.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

TEST(AtomicFileTest, WriteReplacesTheFileWithTheRequestedModeAndLeavesNoTemporary) {
    test::TemporaryDirectory folder;
    const auto file = folder / "state.json";
    std::ofstream(file) << "old";
    atomic_file::write(file, Bytes{'n', 'e', 'w'}, 0600);
    EXPECT_EQ(atomic_file::readRegularFile(file, 100), (Bytes{'n', 'e', 'w'}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFileTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
    test::TemporaryDirectory folder;
    const auto target = folder / "occupied";
    std::filesystem::create_directories(target / "child");  // rename over a non-empty folder fails
    EXPECT_THROW(atomic_file::write(target, Bytes{'x'}), SystemError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
}

// Every name in folder.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.insert(item.path().filename());
    return names;
}

// Caps the size of every file this process writes for a scope, with SIGXFSZ ignored so that a
// write past the cap fails with EFBIG instead of ending the process.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit capped{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved_{};
    sighandler_t previousHandler_;
};

// A replacement that fails at any step leaves the file as it was and no temporary of its own, and
// names the step; one that succeeds leaves the file alone in its folder with exactly its mode.
TEST(AtomicFileTest, EachStepOfAReplacementFailsCleanly) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& folder)> arrange;
        std::function<void()> write;
        std::optional<atomic_file::DurableWriteStage> failedStage;
        std::set<std::string> namesAfter;
    };
    test::TemporaryDirectory folder;
    const auto target = folder / "state.json";
    const auto temporary = folder / ".state.json.tmp-given";
    const std::string big(64 * 1024, 'x');
    const std::vector<Case> cases{
        {"a given temporary", [](auto&) {}, [&] { atomic_file::write(target, std::string_view("new"), 0640, temporary); },
         std::nullopt, {"state.json"}},
        {"the temporary's name is taken",
         [&](auto&) { std::ofstream(temporary) << "someone else's"; },
         [&] { atomic_file::write(target, std::string_view("new"), 0640, temporary); },
         atomic_file::DurableWriteStage::createTemporary, {"state.json", ".state.json.tmp-given"}},
        {"the bytes do not fit",
         [](auto&) {},
         [&] {
             const FileSizeCap cap(1024);
             atomic_file::write(target, std::string_view(big), 0640);
         },
         atomic_file::DurableWriteStage::writeTemporary, {"state.json"}},
        {"a folder holds the name",
         [&](auto&) {
             std::filesystem::remove(target);
             std::filesystem::create_directories(target / "child");
         },
         [&] { atomic_file::write(target, std::string_view("new"), 0640); },
         atomic_file::DurableWriteStage::rename, {"state.json"}},
    };
    for (const auto& testCase : cases) {
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(temporary);
        std::ofstream(target) << "old";
        testCase.arrange(folder.path());
        const auto before = atomic_file::readRegularFile(target, 100);
        const auto error = test::errorOf<atomic_file::DurableWriteError>(testCase.write);
        EXPECT_EQ(error ? std::optional(error->stage()) : std::nullopt, testCase.failedStage) << testCase.name;
        EXPECT_EQ(namesIn(folder.path()), testCase.namesAfter) << testCase.name;
        if (testCase.failedStage) {
            EXPECT_EQ(atomic_file::readRegularFile(target, 100), before) << testCase.name;
        } else {
            EXPECT_EQ(atomic_file::readRegularFile(target, 100), (Bytes{'n', 'e', 'w'})) << testCase.name;
            EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640)) << testCase.name;
        }
    }
}

// The mode is exactly the one asked for, whatever the file-creation mask.
TEST(AtomicFileTest, TheModeIgnoresTheCreationMask) {
    test::TemporaryDirectory folder;
    const auto saved = ::umask(0777);
    for (const mode_t mode : {0600, 0644, 0755}) {
        atomic_file::write(folder / "file", std::string_view("x"), mode);
        EXPECT_EQ(std::filesystem::status(folder / "file").permissions(), std::filesystem::perms(mode)) << mode;
    }
    ::umask(saved);
}

// A write that replaces and one that keeps what exists: the new bytes are on the disk before their
// name is, and the name before the write returns.
TEST(AtomicFileTest, AWrittenFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    test::TemporaryDirectory folder;
    const auto tool = test::fixtureProgram("durable-write-tool").string();
    const auto file = folder / "state.json";
    for (const char* command : {"create", "replace"}) {
        const auto calls = test::loggedRun({tool, command, file.string(), command}, folder.path());
        EXPECT_EQ(test::unflushedReplacements(calls, file.string()), std::vector<std::string>{}) << command;
    }
    EXPECT_EQ(atomic_file::readRegularFile(file, 100), (Bytes{'r', 'e', 'p', 'l', 'a', 'c', 'e'}));
}

TEST(AtomicFileTest, AWriteThatKeepsWhatExistsLeavesItAndNoTemporary) {
    test::TemporaryDirectory folder;
    const auto file = folder / "archive.json";
    atomic_file::write(file, std::string_view("first"), 0600, {}, atomic_file::Existing::keep);
    const auto error = test::errorOf<atomic_file::DurableWriteError>(
        [&] { atomic_file::write(file, std::string_view("second"), 0600, {}, atomic_file::Existing::keep); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->stage(), atomic_file::DurableWriteStage::rename);
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(atomic_file::readRegularFile(file, 100), (Bytes{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"archive.json"});
}

// The folders above a folder are flushed from it upwards, each once in a process, up to the one
// known to last and no further; missing ones are passed over.
TEST(AtomicFileTest, FoldersAreFlushedUpToTheDurableOneOncePerProcess) {
    test::TemporaryDirectory folder;
    const auto home = folder / "home";
    std::filesystem::create_directories(home / "a" / "b" / "c");
    std::filesystem::create_directories(home / "a" / "x");
    const auto calls = test::loggedRun({test::fixtureProgram("durable-write-tool").string(), "flush-up",
                                        home.string(), (home / "a" / "b" / "c").string(),
                                        (home / "a" / "x" / "missing").string(), (home / "a" / "b").string()},
                                       folder.path());
    std::vector<std::string> flushed;
    for (const auto& call : calls) {
        if (call.kind == 'F') flushed.push_back(call.path);
    }
    EXPECT_EQ(flushed, (std::vector<std::string>{(home / "a" / "b" / "c").string(), (home / "a" / "b").string(),
                                                 (home / "a").string(), home.string(), (home / "a" / "x").string()}));
}

// Each folder made is on the disk in its parent, so that nothing later written into it is lost
// with it on a power cut.
TEST(AtomicFileTest, EveryFolderMadeIsFlushedIntoItsParent) {
    test::TemporaryDirectory folder;
    const auto deepest = folder / "a" / "b" / "c";
    const auto calls = test::loggedRun(
        {test::fixtureProgram("durable-write-tool").string(), "folders", deepest.string()}, folder.path());
    EXPECT_EQ(test::foldersNotFlushedIntoParent(calls, true), std::vector<std::string>{});
    std::vector<std::string> made;
    for (const auto& call : calls) {
        if (call.kind == 'M') made.push_back(call.path);
    }
    EXPECT_EQ(made,
              (std::vector<std::string>{(folder / "a").string(), (folder / "a" / "b").string(), deepest.string()}));
}

// Folders made get exactly the mode asked for, whatever the umask and a set-group-ID parent pass
// on; what exists already is left as it is.
TEST(AtomicFileTest, FoldersAreMadeWithExactlyTheirModeAndExistingOnesAreLeftAlone) {
    test::TemporaryDirectory folder;
    const auto existing = folder / "existing";
    std::filesystem::create_directory(existing);
    ASSERT_EQ(::chmod(existing.c_str(), 02755), 0);
    const auto saved = ::umask(0777);
    atomic_file::createDirectories(existing / "new" / "deeper", 0700);
    atomic_file::createDirectories(existing / "new", 0750);
    ::umask(saved);
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(modeOf(existing), 02755u);
    EXPECT_EQ(modeOf(existing / "new"), 0700u);
    EXPECT_EQ(modeOf(existing / "new" / "deeper"), 0700u);
    std::ofstream(folder / "file") << "x";
    EXPECT_THROW(atomic_file::createDirectories(folder / "file" / "below", 0700), SystemError);
}

TEST(AtomicFileTest, ReadRefusesWhatIsNotASmallRegularFile) {
    test::TemporaryDirectory folder;
    std::ofstream(folder / "big") << std::string(101, 'x');
    std::ofstream(folder / "ok") << "fine";
    std::filesystem::create_symlink(folder / "ok", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir");

    EXPECT_EQ(atomic_file::readRegularFile(folder / "ok", 100), (Bytes{'f', 'i', 'n', 'e'}));
    for (const char* name : {"big", "link", "fifo", "dir", "missing"}) {
        EXPECT_EQ(atomic_file::readRegularFile(folder / name, 100), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace vintrel
