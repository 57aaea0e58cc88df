#include "core/platform/HostInstance.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/platform/ChildProcess.h"
#include "core/platform/Error.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;
using InstanceOutcome = HostInstance::Outcome;

HostInstance::Places placesIn(const test::TemporaryDirectory& folder) {
    return {folder / "data" / "Vintrel Host" / "host.lock", folder / "run" / "vintrel-host" / "host.sock"};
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

TEST(HostInstanceTest, TheFirstLaunchHoldsTheHomeAndALaterOneIsShownItAndEnds) {
    test::TemporaryDirectory folder;
    const auto places = placesIn(folder);
    auto first = HostInstance::claim(places, 0ms);
    ASSERT_EQ(first.outcome, InstanceOutcome::owner);
    ASSERT_NE(first.instance, nullptr);
    EXPECT_GE(first.instance->listeningSocket(), 0);
    EXPECT_EQ(std::filesystem::status(places.socketFile.parent_path()).permissions(),
              std::filesystem::perms::owner_all);

    auto later = claimLater(places, 10s);
    EXPECT_EQ(answerUntil(*first.instance, later), 1);
    const auto claim = later.get();
    EXPECT_EQ(claim.outcome, InstanceOutcome::handedOver);
    EXPECT_EQ(claim.instance, nullptr);
    // The first still holds the home.
    EXPECT_EQ(HostInstance::claim(places, 0ms).outcome, InstanceOutcome::noAnswer);
}

// A later launch never runs beside a live host: without an answer it ends all the same. Once the
// running host has ended (also during the wait), the next launch holds the home; what the host
// started (its agent) does not keep the home held after it.
TEST(HostInstanceTest, ALaterLaunchRunsOnlyOnceNoLiveHostHoldsTheHome) {
    struct Case {
        const char* name;
        bool socketUsable;
        bool firstEndsDuringTheWait;
        InstanceOutcome expected;
    };
    const Case cases[] = {
        {"a host that does not answer", true, false, InstanceOutcome::noAnswer},
        {"a host that could not listen", false, false, InstanceOutcome::noAnswer},
        {"a host that ends while the later launch waits", true, true, InstanceOutcome::owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        auto places = placesIn(folder);
        if (!c.socketUsable) places.socketFile = folder / std::string(120, 's');  // too long for a socket
        auto first = HostInstance::claim(places, 0ms);
        ASSERT_EQ(first.outcome, InstanceOutcome::owner);
        EXPECT_EQ(first.instance->listeningSocket() >= 0, c.socketUsable);

        auto later = claimLater(places, c.firstEndsDuringTheWait ? 10s : 300ms);
        if (c.firstEndsDuringTheWait) {
            ASSERT_EQ(later.wait_for(300ms), std::future_status::timeout);
            first.instance.reset();
        }
        const auto claim = later.get();
        EXPECT_EQ(claim.outcome, c.expected);
        EXPECT_EQ(claim.instance != nullptr, c.expected == InstanceOutcome::owner);
    }

    // What the host starts (its agent) holds neither the lock nor the socket, so it cannot keep the
    // home held once the host has gone.
    test::TemporaryDirectory folder;
    const auto places = placesIn(folder);
    {
        auto host = HostInstance::claim(places, 0ms);
        ASSERT_EQ(host.outcome, InstanceOutcome::owner);
        auto agent = ChildProcess::spawn("/bin/sleep", {"30"});
        const auto descriptors = std::filesystem::path("/proc") / std::to_string(agent.pid()) / "fd";
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(descriptors / "0"); }, 10s));
        std::vector<std::string> inherited;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
            inherited.push_back(std::filesystem::read_symlink(entry.path()).string());
        }
        for (const auto& target : inherited) {
            EXPECT_EQ(target.find(places.lockFile.string()), std::string::npos) << target;
            EXPECT_EQ(target.find("socket:"), std::string::npos) << target;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(places.socketFile));
    EXPECT_EQ(HostInstance::claim(places, 0ms).outcome, InstanceOutcome::owner);

    // A file where the data folder belongs: the home cannot be held, so no host runs on it.
    test::TemporaryDirectory blocked;
    std::ofstream(blocked / "data") << "not a folder";
    EXPECT_THROW(HostInstance::claim(placesIn(blocked), 0ms), SystemError);
}

}  // namespace
}  // namespace vintrel
