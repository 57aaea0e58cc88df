#include "app/HostSettingsEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "HostSettingsFixture.h"

namespace vintrel {
namespace {

// Background work has one owner, the application's BackgroundJobs; nothing falls back to a pool
// that quitting would not close.
TEST(HostSettingsEnvironment, HasNoStandInForTheApplicationsBackgroundRunner) {
    test::HostSettingsFixture f;
    auto environment = f.environment();
    EXPECT_TRUE(static_cast<bool>(HostSettingsEnvironment::withDefaults(environment).runInBackground));
    environment.runInBackground = nullptr;
    EXPECT_THROW(HostSettingsEnvironment::withDefaults(environment), std::invalid_argument);
}

}  // namespace
}  // namespace vintrel
