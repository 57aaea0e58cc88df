#include "codesign/CodeSeal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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

// The trusted test developer, who seals the bundles here.
codesign::SigningIdentity developerIdentity() {
    const fs::path signing = test::signingDir();
    return {signing / "developer.pem", signing / "developer.key", {}};
}

// A verifier trusting the tests' anchor.
codesign::SealVerifier testAnchorVerifier() {
    std::ifstream anchorFile(test::signingDir() / "anchor.pem");
    return codesign::SealVerifier(std::string(std::istreambuf_iterator<char>(anchorFile), {}));
}

// A seal file that cannot be put in place fails the seal with the system's cause, and leaves no
// temporary beside it; one that can leaves the seal files alone in their folder.
TEST(CodeSealTest, ASealThatCannotBeWrittenNamesItsCauseAndLeavesNoTemporary) {
    const auto developer = developerIdentity();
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

// The deep check walks every folder of the bundle and names the first difference by its path
// inside the bundle: a recorded item missing or changed first (in path order), then an added one;
// a link or special file, a folder its owner may not list and enter or a file its owner may not read
// stops the walk where it is met.
TEST(CodeSealTest, VerifyingNamesTheFirstDifferenceByItsPathInTheBundle) {
    const auto developer = developerIdentity();
    const auto verifier = testAnchorVerifier();
    struct Case {
        std::string name;
        std::function<void(const fs::path& bundle, const fs::path& outside)> tamper;
        std::string reason;  // empty: verifies
    };
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    const std::vector<Case> cases{
        {"untouched", [](const fs::path&, const fs::path&) {}, ""},
        {"a nested file changed",
         [&](const fs::path& b, const fs::path&) { write(b / "Contents/Resources/a/two", "2!"); },
         "sealed item modified: Contents/Resources/a/two"},
        {"two files changed",
         [&](const fs::path& b, const fs::path&) {
             write(b / "Contents/Resources/b", "b!");
             write(b / "Contents/Resources/a/two", "2!");
         },
         "sealed item modified: Contents/Resources/a/two"},
        {"a folder's mode changed",
         [](const fs::path& b, const fs::path&) { fs::permissions(b / "Contents/Resources/a", fs::perms(0700)); },
         "sealed item modified: Contents/Resources/a"},
        {"a file renamed",
         [](const fs::path& b, const fs::path&) {
             fs::rename(b / "Contents/Resources/a/one", b / "Contents/Resources/a/zz");
         },
         "sealed item missing: Contents/Resources/a/one"},
        {"a file added", [&](const fs::path& b, const fs::path&) { write(b / "Contents/Resources/a/new", "n"); },
         "item added to the sealed bundle: Contents/Resources/a/new"},
        {"a file added beside the seal",
         [&](const fs::path& b, const fs::path&) { write(b / "Contents/_CodeSignature/extra", "x"); },
         "item added to the sealed bundle: Contents/_CodeSignature/extra"},
        {"a nested symbolic link",
         [](const fs::path& b, const fs::path&) { fs::create_symlink("one", b / "Contents/Resources/a/link"); },
         "symbolic link in the bundle: Contents/Resources/a/link"},
        {"a nested hard link",
         [](const fs::path& b, const fs::path& outside) {
             fs::create_hard_link(outside, b / "Contents/Resources/a/again");
         },
         "hard-linked file in the bundle: Contents/Resources/a/again"},
        {"a nested FIFO",
         [](const fs::path& b, const fs::path&) { ::mkfifo((b / "Contents/Resources/a/pipe").c_str(), 0600); },
         "special file in the bundle: Contents/Resources/a/pipe"},
        // Judged by mode, never entered or read, so root (who could) answers as anyone else.
        {"a folder its owner may not list and enter",
         [](const fs::path& b, const fs::path&) { fs::permissions(b / "Contents/Resources/a", fs::perms(0300)); },
         "folder its owner may not list and enter in the bundle: Contents/Resources/a"},
        {"a file its owner may not read",
         [](const fs::path& b, const fs::path&) { fs::permissions(b / "Contents/Resources/a/one", fs::perms(0200)); },
         "file its owner may not read in the bundle: Contents/Resources/a/one"},
    };
    for (const auto& testCase : cases) {
        test::TemporaryDirectory folder;
        const auto bundle = folder / "VintrelHost.app";
        fs::create_directories(bundle / "Contents/Resources/a");
        write(bundle / "Contents/Info.plist", "<plist/>");
        write(bundle / "Contents/Resources/a/one", "1");
        write(bundle / "Contents/Resources/a/two", "2");
        write(bundle / "Contents/Resources/b", "b");
        write(folder / "outside", "o");
        codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag, developer);
        testCase.tamper(bundle, folder / "outside");
        std::string reason;
        try {
            const auto description = verifier.verify(bundle, true, nullptr);
            EXPECT_EQ(description.sealedItems, 7u) << testCase.name;
        } catch (const codesign::SealFailure& failure) {
            reason = failure.what();
        }
        EXPECT_EQ(reason, testCase.reason) << testCase.name;
    }
}

// A seal must be exactly one JSON value to its last byte: text after a NUL (where the JSON library
// alone would stop reading) makes the seal malformed, though the developer's signature covers it.
TEST(CodeSealTest, ASealWithTextAfterANulIsMalformed) {
    const auto developer = developerIdentity();
    const auto verifier = testAnchorVerifier();
    struct Case {
        std::string name;
        std::string appended;
        std::string reason;  // empty: verifies
    };
    const std::vector<Case> cases{
        {"nothing appended, signed again", "", ""},
        {"a NUL", std::string(1, '\0'), "the seal's contents are malformed"},
        {"a NUL and a second seal", std::string(1, '\0') + R"({"identifier":"x","flags":0,"files":{}})",
         "the seal's contents are malformed"},
    };
    for (const auto& testCase : cases) {
        test::TemporaryDirectory folder;
        const auto bundle = folder / "VintrelHost.app";
        fs::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents/Info.plist") << "<plist/>";
        codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag, developer);
        const auto seal = bundle / "Contents/_CodeSignature";
        std::ofstream(seal / "CodeResources", std::ios::binary | std::ios::app) << testCase.appended;
        // The developer signs the longer text, so only the reading of the seal can refuse it.
        const std::string sign = "openssl cms -sign -binary -outform DER -in '" + (seal / "CodeResources").string() +
                                 "' -signer '" + developer.certificate.string() + "' -inkey '" +
                                 developer.key.string() + "' -out '" + (seal / "CodeSignature").string() + "'";
        ASSERT_EQ(std::system(sign.c_str()), 0) << testCase.name;
        std::string reason;
        try {
            verifier.verify(bundle, true, nullptr);
        } catch (const codesign::SealFailure& failure) {
            reason = failure.what();
        }
        EXPECT_EQ(reason, testCase.reason) << testCase.name;
    }
}

// Each item the walk meets is looked up near the one met before it, whatever order the folders list
// their items in: in a bundle of many folders every item is found, and a difference far from the
// item before it is still named, the added item with the smallest path when several were added.
TEST(CodeSealTest, VerifyingFindsEveryItemOfAManyFolderBundle) {
    const auto developer = developerIdentity();
    const auto verifier = testAnchorVerifier();
    constexpr int kFolders = 6;
    constexpr int kFilesPerFolder = 70;
    const auto file = [](const fs::path& bundle, int folder, int index) {
        return bundle / ("Contents/Resources/d" + std::to_string(folder)) / ("f" + std::to_string(index));
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path& bundle)> tamper;
        std::string reason;  // empty: verifies
    };
    const std::vector<Case> cases{
        {"untouched", [](const fs::path&) {}, ""},
        {"a file of the first folder removed", [&](const fs::path& b) { fs::remove(file(b, 0, 0)); },
         "sealed item missing: Contents/Resources/d0/f0"},
        {"a file of the last folder changed", [&](const fs::path& b) { std::ofstream(file(b, 5, 69)) << "changed"; },
         "sealed item modified: Contents/Resources/d5/f69"},
        {"files added across the folders",
         [&](const fs::path& b) {
             for (int folder = kFolders - 1; folder >= 1; --folder)
                 std::ofstream(file(b, folder, 1000 + folder)) << "new";
         },
         "item added to the sealed bundle: Contents/Resources/d1/f1001"},
    };
    for (const auto& testCase : cases) {
        test::TemporaryDirectory folder;
        const auto bundle = folder / "VintrelHost.app";
        for (int d = 0; d < kFolders; ++d) {
            fs::create_directories(file(bundle, d, 0).parent_path());
            for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(file(bundle, d, f)) << d << '/' << f;
        }
        codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag, developer);
        testCase.tamper(bundle);
        std::string reason;
        try {
            const auto description = verifier.verify(bundle, true, nullptr);
            // Contents, Resources, the folders and their files.
            EXPECT_EQ(description.sealedItems, std::size_t{2 + kFolders * (1 + kFilesPerFolder)}) << testCase.name;
        } catch (const codesign::SealFailure& failure) {
            reason = failure.what();
        }
        EXPECT_EQ(reason, testCase.reason) << testCase.name;
    }
}

}  // namespace
}  // namespace vintrel
