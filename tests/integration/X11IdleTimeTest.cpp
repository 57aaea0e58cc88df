#include "core/platform/X11IdleTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/hosting/HostUserPresenceIdleDetector.h"
#include "support/UpdateBundleFixture.h"

// Last: Xlib defines macros (None, Status, ...) that clash with GoogleTest's own names.
#include <X11/Xlib.h>

namespace vintrel {
namespace {

using namespace std::chrono_literals;

using test::ScopedEnvironment;

// Moves the pointer on the test display, which counts as input and resets the idle time.
void touchDisplay() {
    ASSERT_EQ(std::system("xdotool mousemove 10 10 && xdotool mousemove 20 20"), 0);
}

// A bare test server starts afresh (and forgets its idle time) whenever its last client leaves; a
// desktop always has other clients. Holding one connection for the test keeps the server as a session's.
class X11IdleTimeDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run through scripts/test)";
        session_ = XOpenDisplay(nullptr);
        ASSERT_NE(session_, nullptr) << "cannot open " << std::getenv("DISPLAY");
    }
    void TearDown() override {
        if (session_ != nullptr) XCloseDisplay(session_);
    }

private:
    Display* session_ = nullptr;
};

TEST_F(X11IdleTimeDisplayTest, ReadsTheIdleTimeOfTheDisplayAndItResetsOnInput) {
    touchDisplay();
    const auto afterInput = x11::idleTime();
    ASSERT_TRUE(afterInput.has_value());
    EXPECT_LT(*afterInput, 5s);  // generous: only "recent" matters, not how quickly we got here

    std::this_thread::sleep_for(1200ms);
    const auto later = x11::idleTime();
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, 1000ms);
    EXPECT_FALSE(HostUserPresenceIdleDetector::isUserActivelyUsingMac(1.0));
    EXPECT_TRUE(HostUserPresenceIdleDetector::isUserActivelyUsingMac(3600.0));

    touchDisplay();
    EXPECT_LT(*x11::idleTime(), *later);
}

TEST(X11IdleTimeTest, WithoutADisplayTheIdleTimeIsUnknownAndCountsAsInUse) {
    for (const char* display : {static_cast<const char*>(nullptr), "", ":4242"}) {
        ScopedEnvironment environment("DISPLAY", display ? std::optional<std::string>(display) : std::nullopt);
        EXPECT_EQ(x11::idleTime(), std::nullopt) << (display ? display : "unset");
        EXPECT_TRUE(HostUserPresenceIdleDetector::isUserActivelyUsingMac(0.0));
    }
}

}  // namespace
}  // namespace vintrel
