#include "codesign/CodeSeal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

// Every name in folder.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename());
    return names;
}

// A seal file that cannot be put in place fails the seal with the system's cause, and leaves no
// temporary beside it; one that can leaves the seal files alone in their folder.
TEST(CodeSealTest, ASealThatCannotBeWrittenNamesItsCauseAndLeavesNoTemporary) {
    const fs::path signing = test::signingDir();
    const codesign::SigningIdentity developer{signing / "developer.pem", signing / "developer.key", {}};
    struct Case {
        std::string name;
        std::string blocked;  // a seal file's name, taken by a folder that is not empty
        std::set<std::string> namesAfter;
    };
    const std::vector<Case> cases{
        {"both written", "", {"CodeResources", "CodeSignature"}},
        {"the resources taken", "CodeResources", {"CodeResources"}},
        {"the signature taken", "CodeSignature", {"CodeResources", "CodeSignature"}},
    };
    for (const auto& testCase : cases) {
        test::TemporaryDirectory folder;
        const auto bundle = folder / "VintrelHost.app";
        fs::create_directories(bundle / "Contents/_CodeSignature");
        std::ofstream(bundle / "Contents/Info.plist") << "<plist/>";
        if (!testCase.blocked.empty()) {
            fs::create_directories(bundle / "Contents/_CodeSignature" / testCase.blocked / "in-the-way");
        }
        std::string failure;
        try {
            codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag, developer);
        } catch (const codesign::SealFailure& error) {
            failure = error.what();
        }
        if (testCase.blocked.empty()) {
            EXPECT_EQ(failure, "") << testCase.name;
        } else {
            EXPECT_NE(failure.find("cannot write " + (bundle / "Contents/_CodeSignature" / testCase.blocked).string() + ": "),
                      std::string::npos)
                << testCase.name << ": " << failure;
            EXPECT_NE(failure.find("Could not replace"), std::string::npos) << testCase.name << ": " << failure;
        }
        EXPECT_EQ(namesIn(bundle / "Contents/_CodeSignature"), testCase.namesAfter) << testCase.name;
    }
}

}  // namespace
}  // namespace vintrel
