/*
 * Checks which bundle folder names are accepted, the paths built inside a bundle, and how the
 * bundle holding a program is found from the program's path.
 */
#include "core/platform/BundleLayout.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

// Matching is exact and case-sensitive: a different case in the name or extension, a missing
// extension or a trailing space is refused.
TEST(BundleLayoutTest, AcceptsTheTwoBundleNamesExactly) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"VintrelHost.app", true},  {"Vintrel Host.app", true}, {"vintrelhost.app", false},
        {"VintrelHost.App", false}, {"VintrelHost", false},     {"VintrelHost.app ", false},
        {"Other.app", false},       {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BundleLayout::isAcceptedBundleName(c.name), c.accepted) << c.name;
}

// Each folder is joined under Contents of the given bundle, with the space in the bundle name kept
// as it is.
TEST(BundleLayoutTest, FoldersInsideABundle) {
    const std::filesystem::path bundle = "/opt/Vintrel Host.app";
    EXPECT_EQ(BundleLayout::infoPropertyList(bundle), "/opt/Vintrel Host.app/Contents/Info.plist");
    EXPECT_EQ(BundleLayout::executablesFolder(bundle), "/opt/Vintrel Host.app/Contents/MacOS");
    EXPECT_EQ(BundleLayout::helpersFolder(bundle), "/opt/Vintrel Host.app/Contents/Helpers");
    EXPECT_EQ(BundleLayout::resourcesFolder(bundle), "/opt/Vintrel Host.app/Contents/Resources");
}

// A program lies in a bundle only directly in its executables or helpers folder.
TEST(BundleLayoutTest, TheBundleOfAProgram) {
    const struct {
        const char* program;
        std::optional<std::filesystem::path> bundle;
    } cases[] = {
        {"/opt/VintrelHost.app/Contents/MacOS/VintrelHost", "/opt/VintrelHost.app"},
        {"/opt/VintrelHost.app/Contents/Helpers/vintrel-codesign", "/opt/VintrelHost.app"},
        {"/opt/.vintrel-update-x.candidate.app/Contents/Helpers/vintrel-codesign", "/opt/.vintrel-update-x.candidate.app"},
        {"/opt/VintrelHost.app/Contents/Helpers/../MacOS/VintrelHost", "/opt/VintrelHost.app"},
        {"/opt/VintrelHost.app/Contents/Resources/tool", std::nullopt},
        {"/opt/VintrelHost.app/Other/MacOS/VintrelHost", std::nullopt},
        {"/opt/VintrelHost/Contents/MacOS/VintrelHost", std::nullopt},
        {"/opt/VintrelHost.app/Contents/MacOS/sub/VintrelHost", std::nullopt},
        {"/usr/bin/vintrel-codesign", std::nullopt},
    };
    // The bundle need not carry an accepted name, as the candidate case shows; ".." is resolved
    // first, so Helpers/../MacOS counts as MacOS, while Resources, a MacOS subfolder or a folder
    // without .app gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(BundleLayout::bundleOfProgram(c.program), c.bundle) << c.program;
}

}  // namespace
}  // namespace vintrel
