/*
 * Checks from outside the lock how an ExclusiveFileLock behaves: while it is held, a non-blocking
 * flock on a freshly opened descriptor of the same file fails, whether the descriptor is in this
 * process or a forked one, and it succeeds once the lock is destroyed. Further tests cover isOn
 * after the file at the path is removed or replaced, a second holder in a child process that waits
 * for the first, the file mode it sets, close-on-exec on its descriptor, and the SystemError
 * thrown when the file cannot be opened. Each probe opens the path anew and closes it at once, so
 * no probe leaves a lock of its own behind.
 */
#include "core/platform/ExclusiveFileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/FileLockWaiters.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a descriptor of this process, opened apart from the lock's, could take the lock now
// with operation (LOCK_SH or LOCK_EX), without waiting.
bool anotherDescriptorCouldLock(const fs::path& path, int operation) {
    // A fresh open gives a new open file description, so flock treats it as a separate holder even
    // inside this process; LOCK_NB makes a conflict fail at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw SystemError::fromErrno(errno, "open " + path.string());
    // The descriptor is closed whether or not the lock was taken, which releases any lock the
    // probe got.
    const bool taken = ::flock(fd, operation | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

// The same question, asked by another process that opens the file itself.
bool anotherProcessCouldLock(const fs::path& path, int operation) {
    const std::string name = path.string();
    // The child calls only open, flock and _exit, so no test-process destructors or atexit
    // handlers run in it; exit 0 means it took the lock, and exit 1 covers both a failed open and
    // a refused lock.
    const pid_t child = ::fork();
    if (child < 0) throw SystemError::fromErrno(errno, "fork");
    if (child == 0) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) throw SystemError::fromErrno(errno, "waitpid");
    // A child ended by a signal, or with any other status, counts as not having locked.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using test::modeOf;

// The descriptor of this process that has path open; -1 when none has.
int descriptorOf(const fs::path& path) {
    // Each entry in /proc/self/fd is a link to what that descriptor has open, so a match needs the
    // resolved path; a link that cannot be read yields an empty path, which matches nothing.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST(ExclusiveFileLockTest, NobodyElseLocksTheFileWhileItIsHeldAndAnyoneCanOnceItIsDestroyed) {
    struct Case {
        const char* who;
        bool (*couldLock)(const fs::path&, int);
        int operation;
    };
    // Both lock modes are probed from the same process and from another process, each case on a
    // file of its own.
    const Case cases[] = {
        {"another descriptor, shared", anotherDescriptorCouldLock, LOCK_SH},
        {"another descriptor, exclusive", anotherDescriptorCouldLock, LOCK_EX},
        {"another process, shared", anotherProcessCouldLock, LOCK_SH},
        {"another process, exclusive", anotherProcessCouldLock, LOCK_EX},
    };
    test::TemporaryDirectory folder;
    for (const auto& c : cases) {
        const auto path = folder / (std::string(c.who) + ".lock");
        {
            ExclusiveFileLock lock(path, 0600);
            EXPECT_FALSE(c.couldLock(path, c.operation)) << c.who << " took a held lock";
        }
        // The inner scope has ended, so the lock's destructor has run before this probe.
        EXPECT_TRUE(c.couldLock(path, c.operation)) << c.who << " could not lock after the holder was destroyed";
    }
}

// A lock is on the file at its path only while that file was neither removed nor replaced: a lock on
// a file gone from the path excludes nobody who opens the path.
TEST(ExclusiveFileLockTest, ItTellsWhetherTheLockedFileIsStillTheOneAtThePath) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& path);
        bool stillOn;
    };
    const Case cases[] = {
        {"left alone", [](const fs::path&) {}, true},
        {"written to", [](const fs::path& path) { std::ofstream(path) << "text"; }, true},
        {"removed", [](const fs::path& path) { fs::remove(path); }, false},
        {"replaced by a rename", [](const fs::path& path) {
             std::ofstream(path.string() + ".new") << "";
             fs::rename(path.string() + ".new", path);
         }, false},
        {"replaced by a link to itself elsewhere", [](const fs::path& path) {
             fs::rename(path, path.string() + ".moved");
             fs::create_symlink(path.string() + ".moved", path);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const auto path = folder / "host.lock";
        ExclusiveFileLock lock(path, 0600);
        c.change(path);
        EXPECT_EQ(lock.isOn(path), c.stillOn);
        // A path that was never locked is never reported as held.
        EXPECT_FALSE(lock.isOn(folder / "another.lock"));
    }
}

TEST(ExclusiveFileLockTest, ALockInAnotherProcessWaitsForTheHolderThenHoldsTheFile) {
    test::TemporaryDirectory folder;
    const auto path = folder / "state.lock";
    // Held in an optional so the first lock can be destroyed midway with reset.
    auto first = std::make_optional<ExclusiveFileLock>(path, 0600);
    // The inode lets someoneWaitsForLock recognise a waiter on this very file.
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);

    // The child says "h" once it holds its lock, and keeps it until its end of `go` closes. It
    // also inherits the first lock's descriptor, which must not keep the first lock alive.
    int held[2];
    int go[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held[0]);
        ::close(go[1]);
        try {
            ExclusiveFileLock lock(path, 0600);
            char signal = 'h';
            char ignored = 0;
            // The read blocks until the parent closes its end of go and then returns 0, so the
            // lock is held until then; exit 3 means a pipe call failed, and exit 2 (from the
            // catch) means the lock could not be made.
            if (::write(held[1], &signal, 1) != 1 || ::read(go[0], &ignored, 1) < 0) ::_exit(3);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(go[0]);
    // Non-blocking, so childHolds only polls: it returns false at once when no "h" has arrived.
    ASSERT_EQ(::fcntl(held[0], F_SETFL, O_NONBLOCK), 0);
    const auto childHolds = [&] {
        char signal = 0;
        return ::read(held[0], &signal, 1) == 1;
    };

    // Once the child is seen blocked on the lock, it must not have said "h" yet.
    const bool waited = test::waitUntil([&] { return test::someoneWaitsForLock(file.st_ino); }, 30s);
    const bool heldTooEarly = childHolds();
    first.reset();
    // When the child already held the lock too early, there is nothing to wait for.
    const bool tookOver = heldTooEarly || test::waitUntil(childHolds, 30s);
    const bool othersExcluded = !anotherDescriptorCouldLock(path, LOCK_SH);
    ::close(go[1]);
    // A child that never got the lock is still blocked on it and would not end on its own.
    if (!tookOver) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(held[0]);

    EXPECT_TRUE(waited) << "the second lock did not wait for the first";
    EXPECT_FALSE(heldTooEarly) << "the second lock was taken while the first was held";
    EXPECT_TRUE(tookOver) << "the second lock was not taken once the first was destroyed";
    EXPECT_TRUE(othersExcluded) << "the second holder did not exclude others";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(ExclusiveFileLockTest, TheFileGetsTheModeAskedForWhetherNewOrNot) {
    struct Case {
        std::optional<mode_t> existing;  // nothing: the file is missing
        mode_t asked;
    };
    // Missing files, and existing ones whose mode is looser (0644, 0666) or tighter (0600) than
    // asked, all end with exactly the asked mode.
    const Case cases[] = {{std::nullopt, 0600}, {std::nullopt, 0640}, {0644, 0600}, {0600, 0640}, {0666, 0600}};
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        const auto path = folder / "state.lock";
        if (c.existing) {
            std::ofstream(path).put('x');
            fs::permissions(path, static_cast<fs::perms>(*c.existing));
        }
        ExclusiveFileLock lock(path, c.asked);
        EXPECT_EQ(modeOf(path), c.asked) << "was " << (c.existing ? std::to_string(*c.existing) : "missing");
    }
}

TEST(ExclusiveFileLockTest, ItsDescriptorIsNotHandedToProgramsThisProcessStarts) {
    test::TemporaryDirectory folder;
    const auto path = folder / "state.lock";
    ExclusiveFileLock lock(path, 0600);
    // Canonical, because the /proc links name the resolved path, and the temporary folder may sit
    // behind a symbolic link.
    const int fd = descriptorOf(fs::canonical(path));
    ASSERT_GE(fd, 0) << "the lock holds no descriptor of its file";
    const int flags = ::fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

// A missing folder, and a symbolic link in the lock file's place (whose target would otherwise be
// created and made 0600), are refused before anything is locked or changed.
TEST(ExclusiveFileLockTest, AFileThatCannotBeOpenedThrowsTheSystemErrorNamingIt) {
    test::TemporaryDirectory folder;
    const auto target = folder / "elsewhere";
    std::ofstream(target).put('x');
    fs::permissions(target, static_cast<fs::perms>(0644));
    fs::create_symlink(target, folder / "linked.lock");
    const std::pair<fs::path, int> cases[] = {{folder / "missing" / "state.lock", ENOENT},
                                              {folder / "linked.lock", ELOOP}};
    for (const auto& [path, code] : cases) {
        const auto error = test::errorOf<SystemError>([&, &path = path] { ExclusiveFileLock lock(path, 0600); });
        ASSERT_TRUE(error.has_value()) << path;
        EXPECT_EQ(error->code(), code) << path;
        EXPECT_TRUE(error->localizedDescription().starts_with("Could not open the lock file " + path.string()))
            << error->localizedDescription();
    }
    // The target keeps 0644, which shows the link was refused rather than followed.
    EXPECT_EQ(modeOf(target), 0644u) << "the link's target was changed";
}

}  // namespace
}  // namespace vintrel
