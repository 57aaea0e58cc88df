/*
 * Checks that MainBundle::forExecutablePath finds a resources directory only when the executable
 * sits directly in Contents/MacOS of a folder named VintrelHost.app or "Vintrel Host.app". Here
 * the folder name is matched case for case, ".." is resolved first, and a relative path gives
 * nothing. The test program itself runs outside any bundle.
 */
#include "core/platform/MainBundle.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(MainBundleTest, BundleIsFoundOnlyInTheExecutablesFolderOfAnAcceptedBundle) {
    struct Case {
        const char* executable;
        std::optional<std::filesystem::path> resources;
    };
    const Case cases[] = {
        {"/opt/VintrelHost.app/Contents/MacOS/VintrelHost", "/opt/VintrelHost.app/Contents/Resources"},
        {"/opt/VintrelHost.app/Contents/MacOS/../MacOS/VintrelHost", "/opt/VintrelHost.app/Contents/Resources"},
        {"/opt/Vintrel Host.app/Contents/MacOS/VintrelHost", "/opt/Vintrel Host.app/Contents/Resources"},
        {"/opt/Other.app/Contents/MacOS/VintrelHost", std::nullopt},
        {"/opt/vintrelhost.app/Contents/MacOS/VintrelHost", std::nullopt},
        {"/opt/VintrelHost.app/Contents/Helpers/VintrelUpdateHelper", std::nullopt},
        {"/opt/VintrelHost.app/Contents/VintrelHost", std::nullopt},
        {"/usr/bin/VintrelHost", std::nullopt},
        {"VintrelHost.app/Contents/MacOS/VintrelHost", std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(MainBundle::forExecutablePath(testCase.executable).resourcesDirectory(), testCase.resources)
            << testCase.executable;
    }
}

TEST(MainBundleTest, TestProgramRunsOutsideABundle) {
    EXPECT_EQ(MainBundle::current().resourcesDirectory(), std::nullopt);
    // A default-constructed MainBundle has no bundle directory either.
    EXPECT_EQ(MainBundle().bundleDirectory(), std::nullopt);
}

}  // namespace
}  // namespace vintrel
