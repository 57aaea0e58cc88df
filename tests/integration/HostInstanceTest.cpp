#include "core/platform/HostInstance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/AbstractSocketAddress.h"
#include "core/platform/ChildProcess.h"
#include "core/platform/Error.h"
#include "core/platform/ExclusiveFileLock.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using InstanceOutcome = HostInstance::Outcome;

constexpr uid_t kNobody = 65534;

HostInstance::Places placesIn(const test::TemporaryDirectory& folder) {
    return HostInstance::placesFor(folder / "data" / "Vintrel Host");
}

// Answers later launches for the running host until the future is ready; how often it showed.
int answerUntil(HostInstance& running, std::future<HostInstance::Claim>& later) {
    int shown = 0;
    while (later.wait_for(0s) != std::future_status::ready) {
        pollfd asking = {running.listeningSocket(), POLLIN, 0};
        if (::poll(&asking, 1, 50) > 0) running.answerShowRequests([&] { ++shown; });
    }
    return shown;
}

std::future<HostInstance::Claim> claimLater(const HostInstance::Places& places, std::chrono::milliseconds wait) {
    return std::async(std::launch::async, [places, wait] { return HostInstance::claim(places, wait); });
}

// A fresh home and the host that holds it.
struct HeldHome {
    test::TemporaryDirectory folder;
    HostInstance::Places places = placesIn(folder);
    HostInstance::Claim host = HostInstance::claim(places, 0ms);
};

// What a launch finds in its environment: the data home and the runtime folder (nothing: unset).
struct Surroundings {
    std::string dataHome;
    std::optional<std::string> runtimeFolder;
};

// The places a launch in these surroundings takes, through the environment as the program reads it.
// Called while no other thread of the test reads the environment.
HostInstance::Places placesUnder(const Surroundings& surroundings) {
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    const auto dataHome = saved("XDG_DATA_HOME");
    const auto runtime = saved("XDG_RUNTIME_DIR");
    restore("XDG_DATA_HOME", surroundings.dataHome);
    restore("XDG_RUNTIME_DIR", surroundings.runtimeFolder);
    auto places = HostInstance::defaultPlaces();
    restore("XDG_DATA_HOME", dataHome);
    restore("XDG_RUNTIME_DIR", runtime);
    return places;
}

TEST(HostInstanceTest, TheFirstLaunchHoldsTheHomeAndALaterOneIsShownItAndEnds) {
    HeldHome home;
    const auto& places = home.places;
    auto& first = home.host;
    ASSERT_EQ(first.outcome, InstanceOutcome::owner);
    ASSERT_NE(first.instance, nullptr);
    EXPECT_GE(first.instance->listeningSocket(), 0);
    EXPECT_EQ(fs::status(places.lockFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    auto later = claimLater(places, 10s);
    EXPECT_EQ(answerUntil(*first.instance, later), 1);
    const auto claim = later.get();
    EXPECT_EQ(claim.outcome, InstanceOutcome::handedOver);
    EXPECT_EQ(claim.instance, nullptr);
    // The first still holds the home.
    EXPECT_EQ(HostInstance::claim(places, 0ms).outcome, InstanceOutcome::noAnswer);
}

// However a later launch spells its home and its runtime folder, and whatever was removed from the
// home meanwhile, it finds the running host and is shown it: it never holds the home beside it.
TEST(HostInstanceTest, ALaterLaunchFindsTheRunningHostWhateverWasRemovedOrHowPathsAreSpelled) {
    struct Case {
        const char* name;
        std::function<Surroundings(const fs::path& root)> first;
        std::function<void(const fs::path& root)> meanwhile;  // once the first runs
        std::function<Surroundings(const fs::path& root)> later;
        bool needsRoot = false;  // to make a folder another user's
    };
    const auto plain = [](const fs::path& root) { return Surroundings{(root / "data").string(), (root / "run").string()}; };
    const auto nothing = [](const fs::path&) {};
    const auto longRuntime = [](const fs::path& root) {
        return Surroundings{(root / "data").string(), (root / std::string(120, 'r')).string()};
    };
    const Case cases[] = {
        {"the lock file removed", plain,
         [](const fs::path& root) { fs::remove(root / "data" / "Vintrel Host" / "host.lock"); }, plain},
        {"the data folder removed", plain, [](const fs::path& root) { fs::remove_all(root / "data" / "Vintrel Host"); },
         plain},
        {"a file where the data folder was",
         plain,
         [](const fs::path& root) {
             fs::remove_all(root / "data" / "Vintrel Host");
             std::ofstream(root / "data" / "Vintrel Host") << "not a folder";
         },
         plain},
        {"the runtime folder unset", plain, nothing,
         [](const fs::path& root) { return Surroundings{(root / "data").string(), std::nullopt}; }},
        {"another runtime folder", plain, nothing,
         [](const fs::path& root) { return Surroundings{(root / "data").string(), (root / "elsewhere").string()}; }},
        {"the data home through a symbolic link", plain,
         [](const fs::path& root) { fs::create_directory_symlink(root / "data", root / "link"); },
         [](const fs::path& root) { return Surroundings{(root / "link").string(), (root / "run").string()}; }},
        {"the data home spelled with //", plain, nothing,
         [](const fs::path& root) { return Surroundings{root.string() + "//data", (root / "run").string()}; }},
        {"the data home spelled with /.", plain, nothing,
         [](const fs::path& root) { return Surroundings{root.string() + "/./data/.", (root / "run").string()}; }},
        {"a runtime folder too long for a socket path", longRuntime, nothing, longRuntime},
        {"a runtime folder another user made first",
         [](const fs::path& root) {
             fs::create_directories(root / "run" / "vintrel-host");
             EXPECT_EQ(::chown((root / "run" / "vintrel-host").c_str(), kNobody, kNobody), 0);
             return Surroundings{(root / "data").string(), (root / "run").string()};
         },
         nothing, plain, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": making a folder another user's needs root\n", c.name);
            continue;
        }
        test::TemporaryDirectory folder;
        const auto firstPlaces = placesUnder(c.first(folder));
        auto first = HostInstance::claim(firstPlaces, 0ms);
        ASSERT_EQ(first.outcome, InstanceOutcome::owner);

        c.meanwhile(folder);
        auto later = claimLater(placesUnder(c.later(folder)), 10s);
        EXPECT_EQ(answerUntil(*first.instance, later), 1);
        const auto claim = later.get();
        EXPECT_EQ(claim.outcome, InstanceOutcome::handedOver);
        EXPECT_EQ(claim.instance, nullptr);
        // Nor does a launch that gets no answer take the home of the running host (one that cannot
        // make the home's folder does not run either).
        const auto unanswered = placesUnder(c.later(folder));
        const auto takesTheHome = [&] {
            try {
                return HostInstance::claim(unanswered, 0ms).outcome == InstanceOutcome::owner;
            } catch (const SystemError&) {
                return false;
            }
        };
        EXPECT_FALSE(takesTheHome());
    }
}

// The running host keeps its lock on the file at the lock's path: removed or replaced, the file (and
// its folder) is made and locked again, so whoever opens the path finds the home held.
TEST(HostInstanceTest, TheRunningHostLocksTheFileAtThePathAgainWhenItWasRemovedOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lockFile)> change;
    };
    const Case cases[] = {
        {"the lock file removed", [](const fs::path& lockFile) { fs::remove(lockFile); }},
        {"the data folder removed", [](const fs::path& lockFile) { fs::remove_all(lockFile.parent_path()); }},
        {"another file moved over it",
         [](const fs::path& lockFile) {
             std::ofstream(lockFile.string() + ".new") << "";
             fs::rename(lockFile.string() + ".new", lockFile);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldHome home;
        ASSERT_EQ(home.host.outcome, InstanceOutcome::owner);
        const auto lockFile = home.places.lockFile;
        const auto lockedElsewhere = [&] {
            return fs::exists(lockFile) && ExclusiveFileLock::tryAcquire(lockFile, 0600) == nullptr;
        };
        c.change(lockFile);
        EXPECT_TRUE(test::waitUntil(lockedElsewhere, 10s)) << "the file at the path stays free";
        EXPECT_TRUE(home.host.instance->keepClaim());
        home.host.instance.reset();
        EXPECT_TRUE(fs::exists(lockFile) && !lockedElsewhere()) << "still held once the host has gone";
    }
}

// A later launch never runs beside a live host: without an answer it ends all the same. Once the
// running host has ended (also during the wait), the next launch holds the home; what the host
// started (its agent) does not keep the home held after it.
TEST(HostInstanceTest, ALaterLaunchRunsOnlyOnceNoLiveHostHoldsTheHome) {
    struct Case {
        const char* name;
        bool firstEndsDuringTheWait;
        InstanceOutcome expected;
    };
    const Case cases[] = {
        {"a host that does not answer", false, InstanceOutcome::noAnswer},
        {"a host that ends while the later launch waits", true, InstanceOutcome::owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldHome home;
        const auto& places = home.places;
        auto& first = home.host;
        ASSERT_EQ(first.outcome, InstanceOutcome::owner);

        auto later = claimLater(places, c.firstEndsDuringTheWait ? 10s : 300ms);
        if (c.firstEndsDuringTheWait) {
            ASSERT_EQ(later.wait_for(300ms), std::future_status::timeout);
            first.instance.reset();
        }
        const auto claim = later.get();
        EXPECT_EQ(claim.outcome, c.expected);
        EXPECT_EQ(claim.instance != nullptr, c.expected == InstanceOutcome::owner);
    }

    // A host of this user at the home's address whose lock was lost (its file removed before it
    // looked again) is not run beside, answer or not.
    {
        test::TemporaryDirectory folder;
        const auto places = placesIn(folder);
        const auto raw = AbstractSocketAddress::named(places.address);
        const int lostLock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(lostLock, 0);
        ASSERT_EQ(::bind(lostLock, raw.get(), raw.size), 0);
        ASSERT_EQ(::listen(lostLock, 8), 0);
        const auto claim = HostInstance::claim(places, 300ms);
        EXPECT_EQ(claim.outcome, InstanceOutcome::noAnswer);
        EXPECT_EQ(claim.instance, nullptr);
        ::close(lostLock);
    }

    // What the host starts (its agent) holds neither the lock nor the socket, so it cannot keep the
    // home held once the host has gone.
    test::TemporaryDirectory folder;
    const auto places = placesIn(folder);
    {
        auto host = HostInstance::claim(places, 0ms);
        ASSERT_EQ(host.outcome, InstanceOutcome::owner);
        auto agent = ChildProcess::spawn("/bin/sleep", {"30"});
        const auto descriptors = fs::path("/proc") / std::to_string(agent.pid()) / "fd";
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(descriptors / "0"); }, 10s));
        std::vector<std::string> inherited;
        for (const auto& entry : fs::directory_iterator(descriptors)) {
            inherited.push_back(fs::read_symlink(entry.path()).string());
        }
        for (const auto& target : inherited) {
            EXPECT_EQ(target.find(places.lockFile.string()), std::string::npos) << target;
            EXPECT_EQ(target.find("socket:"), std::string::npos) << target;
        }
    }
    EXPECT_EQ(HostInstance::claim(places, 0ms).outcome, InstanceOutcome::owner);

    // A file where the data folder belongs: the home cannot be held, so no host runs on it.
    test::TemporaryDirectory blocked;
    std::ofstream(blocked / "data") << "not a folder";
    EXPECT_THROW(HostInstance::claim(placesIn(blocked), 0ms), SystemError);
}

// Each home of each user has an address of its own.
TEST(HostInstanceTest, EveryHomeHasAnAddressOfItsOwn) {
    test::TemporaryDirectory folder;
    const auto one = HostInstance::placesFor(folder / "one" / "Vintrel Host");
    const auto other = HostInstance::placesFor(folder / "other" / "Vintrel Host");
    EXPECT_NE(one.address, other.address);
    EXPECT_EQ(HostInstance::placesFor(folder / "one" / "Vintrel Host" / "").address, one.address);
    EXPECT_NE(one.address.find("/" + std::to_string(::geteuid()) + "/"), std::string::npos) << one.address;
}

// In a forked child: becomes the user nobody; false when it cannot.
bool becomeNobody() { return ::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0; }

// Another user's program that connects to the running host's address is neither shown the host nor
// answered.
TEST(HostInstanceTest, AnotherUsersLaunchIsNotAnsweredNorShown) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a launch as another user needs root";
    HeldHome home;
    const auto& places = home.places;
    auto& host = home.host;
    ASSERT_EQ(host.outcome, InstanceOutcome::owner);
    const auto raw = AbstractSocketAddress::named(places.address);

    // The child's status: 0 answered, 1 closed or silent, 2 could not connect, 3 could not drop root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!becomeNobody()) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, raw.get(), raw.size) != 0) ::_exit(2);
        pollfd readable = {fd, POLLIN, 0};
        char buffer[16];
        const bool answered = ::poll(&readable, 1, 5000) > 0 && ::read(fd, buffer, sizeof buffer) > 0;
        ::_exit(answered ? 0 : 1);
    }
    int shown = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        pollfd asking = {host.instance->listeningSocket(), POLLIN, 0};
        if (::poll(&asking, 1, 50) > 0) host.instance->answerShowRequests([&] { ++shown; });
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0 answered, 2 could not connect, 3 could not become nobody";
    EXPECT_EQ(shown, 0);
}

// Another user's program holding the address (it answers every caller as a host would) is not taken
// for the host: a launch with the home free still holds the home (and says it cannot be reached), and
// a later one neither hands over to it nor runs beside the host.
TEST(HostInstanceTest, AnotherUsersProgramAtTheAddressIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a program as another user needs root";
    test::TemporaryDirectory folder;
    const auto places = placesIn(folder);
    const auto raw = AbstractSocketAddress::named(places.address);
    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        if (!becomeNobody()) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, raw.get(), raw.size) != 0 || ::listen(fd, 8) != 0) {
            ::_exit(2);
        }
        [[maybe_unused]] const auto told = ::write(ready[1], "r", 1);
        for (;;) {
            pollfd events[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(events, 2, -1) < 0) continue;
            if (events[1].revents != 0) ::_exit(0);
            const int caller = ::accept(fd, nullptr, nullptr);
            if (caller < 0) continue;
            [[maybe_unused]] const auto written = ::send(caller, "shown\n", 6, MSG_NOSIGNAL);
            ::close(caller);
        }
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);

    if (listening) {
        auto first = HostInstance::claim(places, 0ms);
        EXPECT_EQ(first.outcome, InstanceOutcome::owner);
        EXPECT_EQ(first.foreignUser, std::optional<uid_t>(kNobody));
        if (first.instance != nullptr) {
            EXPECT_LT(first.instance->listeningSocket(), 0);
        }

        const auto later = HostInstance::claim(places, 300ms);
        EXPECT_EQ(later.outcome, InstanceOutcome::addressTaken);
        EXPECT_EQ(later.instance, nullptr);
        EXPECT_EQ(later.foreignUser, std::optional<uid_t>(kNobody));
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(squatter, &status, 0), squatter);
    ASSERT_TRUE(listening) << "the other user's program could not listen, status " << status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vintrel
