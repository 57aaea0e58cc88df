#include "core/platform/SessionIdleTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hosting/HostUserPresenceIdleDetector.h"
#include "support/FakeSessionIdleService.h"
#include "support/PrivateBus.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;
using test::FakeSessionIdleService;
using test::ScopedEnvironment;
using Kind = FakeSessionIdleService::Kind;

// Each test on a bus of its own: the fake desktop services take well-known names, which tests
// running at the same time would fight over on one shared bus.
class SessionIdleTimeTest : public testing::Test {
protected:
    test::PrivateBus bus_{false};
    ScopedEnvironment busAddress_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
};

// What a desktop offers on the bus, and what the reading must be.
struct Desktop {
    const char* name;
    std::optional<std::uint64_t> gnome;        // GNOME's idle monitor answers with this
    bool gnomeFails;                           // ... or is there and answers with an error
    std::optional<std::uint32_t> screenSaver;  // the freedesktop screen-saver answers with this
    std::optional<std::chrono::milliseconds> expected;
};

TEST_F(SessionIdleTimeTest, SourcesAreAskedInOrderOnAWaylandSession) {
    // A Wayland session: the X11 counter is never asked, whatever Xwayland would say.
    ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
    const Desktop desktops[] = {
        {"GNOME", 4'200, false, std::nullopt, 4'200ms},
        {"GNOME wins over the screen-saver", 120'000, false, 7, 120'000ms},
        {"KDE", std::nullopt, false, 95'000, 95'000ms},
        {"GNOME service failing", 0, true, 2'500, 2'500ms},
        {"nothing answers", std::nullopt, false, std::nullopt, std::nullopt},
        {"only a failing service", 0, true, std::nullopt, std::nullopt},
    };
    for (const Desktop& desktop : desktops) {
        std::vector<std::unique_ptr<FakeSessionIdleService>> services;
        if (desktop.gnome) {
            services.push_back(
                std::make_unique<FakeSessionIdleService>(Kind::gnomeIdleMonitor, *desktop.gnome, desktop.gnomeFails));
        }
        if (desktop.screenSaver) {
            services.push_back(std::make_unique<FakeSessionIdleService>(Kind::freedesktopScreenSaver, *desktop.screenSaver));
        }
        EXPECT_EQ(session_idle::idleTime(), desktop.expected) << desktop.name;
    }
}

TEST_F(SessionIdleTimeTest, TheOperatorTypingInAWaylandWindowCountsAsInUse) {
    ScopedEnvironment wayland("XDG_SESSION_TYPE", "wayland");
    {
        FakeSessionIdleService gnome(Kind::gnomeIdleMonitor, 3'000);
        EXPECT_TRUE(HostUserPresenceIdleDetector::isUserActivelyUsingMac());
    }
    {
        FakeSessionIdleService gnome(Kind::gnomeIdleMonitor, 600'000);
        EXPECT_FALSE(HostUserPresenceIdleDetector::isUserActivelyUsingMac());
    }
    // Nothing can tell: in use, as without a display.
    EXPECT_EQ(session_idle::idleTime(), std::nullopt);
    EXPECT_TRUE(HostUserPresenceIdleDetector::isUserActivelyUsingMac(0.0));
}

TEST_F(SessionIdleTimeTest, X11CounterOnlyInAnX11Session) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run through scripts/test)";
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);
    {
        ScopedEnvironment type("XDG_SESSION_TYPE", "x11");
        EXPECT_TRUE(session_idle::isX11Session());
        EXPECT_TRUE(session_idle::idleTime().has_value());  // the test display's own counter
        // A session service still comes first.
        FakeSessionIdleService gnome(Kind::gnomeIdleMonitor, 86'400'000);
        EXPECT_EQ(session_idle::idleTime(), 86'400'000ms);
    }
    for (const auto& [variable, value] : {std::pair{"XDG_SESSION_TYPE", "wayland"}, std::pair{"WAYLAND_DISPLAY", "wayland-1"}}) {
        ScopedEnvironment wayland(variable, value);
        EXPECT_FALSE(session_idle::isX11Session()) << variable;
        EXPECT_EQ(session_idle::idleTime(), std::nullopt) << variable;
    }
}

TEST(SessionIdleTimeWithoutBusTest, NoBusAndNoDisplayIsUnknown) {
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
    ScopedEnvironment display("DISPLAY", std::nullopt);
    EXPECT_EQ(session_idle::gnomeIdleMonitorTime(), std::nullopt);
    EXPECT_EQ(session_idle::idleTime(), std::nullopt);
}

}  // namespace
}  // namespace vintrel
