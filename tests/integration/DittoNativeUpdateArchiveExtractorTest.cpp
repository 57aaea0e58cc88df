#include "core/update/DittoNativeUpdateArchiveExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/ErrorCodeOf.h"
#include "support/ScriptedCommandRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/ZipArchiveBuilder.h"

namespace vintrel {
namespace {

using Code = NativeUpdateSecurityError::Code;
using test::ZipArchiveBuilder;
using test::ZipMember;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ArchiveExtraction : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(destination);
        fs::permissions(destination, fs::perms(0700));
    }

    // Zips folder/<name> with the system's zip, keeping links as links.
    fs::path zipFolder(const std::string& name) {
        const auto archive = folder / "update.zip";
        const auto result = SystemNativeUpdateCommandRunner().run(
            "/bin/sh", {"-c", "cd \"$1\" && zip -qr --symlinks \"$2\" \"$3\"", "sh", (folder / "source").string(),
                        archive.string(), name});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return archive;
    }

    std::optional<Code> extractCode(const fs::path& archive) {
        const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
        return test::errorCodeOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); });
    }

    test::TemporaryDirectory folder;
    fs::path destination = folder / "extract";
};

TEST_F(ArchiveExtraction, ARealArchiveIsExtractedAndItsBundleReturned) {
    writeFile(folder / "source/VintrelHost.app/Contents/Info.plist", "<plist/>");
    writeFile(folder / "source/VintrelHost.app/Contents/MacOS/VintrelHost", std::string(100000, 'x'));
    fs::permissions(folder / "source/VintrelHost.app/Contents/MacOS/VintrelHost", fs::perms(0755));
    const auto archive = zipFolder("VintrelHost.app");
    const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
    const auto bundle = extractor.extractVerifiedShape(archive, destination);
    EXPECT_EQ(bundle, destination / "VintrelHost.app");
    EXPECT_EQ(fs::file_size(bundle / "Contents/MacOS/VintrelHost"), 100000u);
    EXPECT_NE(fs::status(bundle / "Contents/MacOS/VintrelHost").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ArchiveExtraction, ALinkRecordedByZipIsRefusedBeforeExtraction) {
    writeFile(folder / "source/VintrelHost.app/Contents/Info.plist", "<plist/>");
    fs::create_symlink("/etc/passwd", folder / "source/VintrelHost.app/Contents/passwd");
    EXPECT_EQ(extractCode(zipFolder("VintrelHost.app")), Code::archiveContainsLinkOrSpecialFile);
    EXPECT_FALSE(fs::exists(destination));
}

// Every file and folder under root, as relative paths.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) paths.insert(item.path().lexically_relative(root));
    return paths;
}

std::string attributesField(std::uint32_t mode) {
    // libarchive's own extra field: version, then the Unix mode of the member.
    const std::uint32_t attributes = mode << 16;
    return test::zipExtraField(0x6c78, std::string("\x05\x14\x03", 3) +
                                           std::string{static_cast<char>(attributes & 0xFF),
                                                       static_cast<char>((attributes >> 8) & 0xFF),
                                                       static_cast<char>((attributes >> 16) & 0xFF),
                                                       static_cast<char>(attributes >> 24)});
}

std::string unicodePathField(const std::string& name) {
    return test::zipExtraField(0x7075, std::string("\x01\0\0\0\0", 5) + name);
}

ZipArchiveBuilder genuineBundle() {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::directory("VintrelHost.app/"), ZipMember::directory("VintrelHost.app/Contents/"),
                       ZipMember::file("VintrelHost.app/Contents/Info.plist", "<plist/>"),
                       ZipMember::file("VintrelHost.app/Contents/Resources/data", std::string(5000, 'd'))};
    return builder;
}

// Archives made the ways the archiver reads more, or otherwise, than the directory the pre-check
// approves: each is refused before anything is written, and the destination is gone.
TEST_F(ArchiveExtraction, CraftedArchivesAreRefusedAndTheDestinationRemoved) {
    struct Case {
        std::string name;
        std::function<void(ZipArchiveBuilder&)> craft;
        Code expected;
    };
    const std::vector<Case> cases{
        {"a long comment makes the archiver stream through unnamed records",
         [](auto& b) {
             b.comment = std::string(20000, 'c');
             for (int i = 0; i < 50; ++i) b.unlistedMembers.push_back(ZipMember::file("VintrelHost.app/extra" + std::to_string(i), "x"));
         },
         Code::unsupportedUpdateArchive},
        {"a second directory names Evil.plist instead of Info.plist",
         [](auto& b) {
             b.members = {ZipMember::file("VintrelHost.app/Contents/Info.plist", "<plist/>")};
             b.secondDirectory = {ZipMember::file("VintrelHost.app/Contents/Evil.plist", "<plist/>")};
         },
         Code::invalidUpdateArchive},
        {"a ZIP64 locator before the end record", [](auto& b) { b.zip64Locator = true; }, Code::unsupportedUpdateArchive},
        {"a Unicode path renames a member onto Info.plist",
         [](auto& b) {
             auto renamed = ZipMember::file("VintrelHost.app/Contents/Other.plist", "<evil/>");
             renamed.centralExtra = renamed.localExtra = unicodePathField("VintrelHost.app/Contents/Info.plist");
             b.members.push_back(renamed);
         },
         Code::unsupportedUpdateArchive},
        {"a Unicode path with a colon and a backslash",
         [](auto& b) { b.members.back().localExtra = unicodePathField("VintrelHost.app/a:b\\c"); },
         Code::unsupportedUpdateArchive},
        {"local attributes turn a regular file into a link",
         [](auto& b) {
             auto link = ZipMember::file("VintrelHost.app/passwd", "/etc/passwd");
             link.localExtra = attributesField(0120777);
             b.members.push_back(link);
         },
         Code::unsupportedUpdateArchive},
        {"the same, recorded as made on another host",
         [](auto& b) {
             auto link = ZipMember::file("VintrelHost.app/passwd", "/etc/passwd");
             link.versionMadeBy = 0x0014;
             link.externalAttributes = 0120777u << 16;
             link.localExtra = attributesField(0120777);
             b.members.push_back(link);
         },
         Code::unsupportedUpdateArchive},
    };
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        SetUp();
        auto builder = genuineBundle();
        testCase.craft(builder);
        const auto archive = builder.write(folder / "update.zip");
        const auto outside = treeOf(folder.path());
        EXPECT_EQ(extractCode(archive), testCase.expected) << testCase.name;
        EXPECT_FALSE(fs::exists(destination)) << testCase.name;
        fs::create_directory(destination);
        EXPECT_EQ(treeOf(folder.path()), outside) << testCase.name;
    }

    fs::remove_all(destination);
    SetUp();
    const auto bundle = [&] {
        const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
        return extractor.extractVerifiedShape(genuineBundle().write(folder / "update.zip"), destination);
    }();
    EXPECT_EQ(treeOf(destination), (std::set<std::string>{"VintrelHost.app", "VintrelHost.app/Contents",
                                                          "VintrelHost.app/Contents/Info.plist",
                                                          "VintrelHost.app/Contents/Resources",
                                                          "VintrelHost.app/Contents/Resources/data"}));
    EXPECT_EQ(fs::file_size(bundle / "Contents/Resources/data"), 5000u);
}

// An archiver that writes anything but the approved members, whatever the reason, fails the extraction.
TEST_F(ArchiveExtraction, ATreeOtherThanTheApprovedListIsExtractionFailed) {
    const auto archive = genuineBundle().write(folder / "update.zip");
    const auto contents = destination / "VintrelHost.app/Contents";
    const auto genuine = [&] {
        writeFile(contents / "Info.plist", "<plist/>");
        writeFile(contents / "Resources/data", std::string(5000, 'd'));
    };
    struct Case {
        std::string name;
        std::function<void()> extraction;
        std::optional<Code> expected;
    };
    const std::vector<Case> cases{
        {"exactly the approved tree", genuine, std::nullopt},
        {"an extra file", [&] { genuine(); writeFile(contents / "Evil.plist", "x"); }, Code::archiveExtractionFailed},
        {"an extra empty folder", [&] { genuine(); fs::create_directory(contents / "Plugins"); },
         Code::archiveExtractionFailed},
        {"an extra file beside the bundle", [&] { genuine(); writeFile(destination / "__MACOSX/x", "x"); },
         Code::archiveExtractionFailed},
        {"a missing file", [&] { genuine(); fs::remove(contents / "Info.plist"); }, Code::archiveExtractionFailed},
        {"a larger file", [&] { genuine(); writeFile(contents / "Info.plist", "<plist></plist>"); },
         Code::archiveExtractionFailed},
        {"a folder where a file was approved",
         [&] { genuine(); fs::remove(contents / "Info.plist"); fs::create_directory(contents / "Info.plist"); },
         Code::archiveExtractionFailed},
        {"a file where a folder was approved",
         [&] { genuine(); fs::remove_all(contents / "Resources"); writeFile(contents / "Resources", ""); },
         Code::archiveExtractionFailed},
    };
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        SetUp();
        auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call&) {
            testCase.extraction();
            return NativeUpdateCommandResult{0, ""};
        });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        EXPECT_EQ(test::errorCodeOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); }),
                  testCase.expected)
            << testCase.name;
        EXPECT_EQ(fs::exists(destination), !testCase.expected.has_value()) << testCase.name;
    }
}

// Whatever the archiver is made to do, it may write no file larger than the largest approved one: a
// stand-in archiver started through the same launcher tries to write 60,000 bytes into a member.
TEST_F(ArchiveExtraction, NoFileGrowsPastTheLargestApprovedSize) {
    const auto archive = genuineBundle().write(folder / "update.zip");
    const auto target = destination / "VintrelHost.app/Contents/Resources/data";
    std::uintmax_t written = 0;
    auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call& call) {
        auto arguments = call.arguments;
        const auto archiver = std::find(arguments.begin(), arguments.end(), "--");
        EXPECT_NE(archiver, arguments.end());
        arguments.erase(archiver + 1, arguments.end());
        fs::create_directories(target.parent_path());
        arguments.insert(arguments.end(), {"/bin/sh", "-c", "head -c 60000 /dev/zero > \"$1\"", "sh", target.string()});
        const auto result = SystemNativeUpdateCommandRunner().run(call.executable, arguments);
        written = fs::file_size(target);
        return result;
    });
    const DittoNativeUpdateArchiveExtractor extractor(runner);
    EXPECT_EQ(test::errorCodeOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); }),
              Code::archiveExtractionFailed);
    EXPECT_EQ(written, 5000u);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ArchiveExtraction, AnArchiverFailureIsExtractionFailed) {
    ZipArchiveBuilder builder;
    auto broken = ZipMember::file("VintrelHost.app/x", "not deflate data");
    broken.method = 8;
    builder.members = {broken};
    EXPECT_EQ(extractCode(builder.write(folder / "update.zip")), Code::archiveExtractionFailed);
}

TEST_F(ArchiveExtraction, ArchivePathAndDestinationRules) {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::file("VintrelHost.app/x", "x")};
    const auto archive = builder.write(folder / "update.zip");
    builder.write(folder / "update.tar");
    fs::create_symlink(archive, folder / "link.zip");
    EXPECT_EQ(extractCode(folder / "update.tar"), Code::invalidUpdateArchive);
    EXPECT_EQ(extractCode(folder / "link.zip"), Code::invalidUpdateArchive);

    fs::permissions(destination, fs::perms(0755));
    EXPECT_EQ(extractCode(archive), Code::invalidUpdateArchive);
    fs::permissions(destination, fs::perms(0700));
    writeFile(destination / ".hidden", "");
    EXPECT_EQ(extractCode(archive), Code::invalidUpdateArchive);
    fs::remove(destination / ".hidden");

    fs::copy_file(archive, folder / "UPDATE.ZIP");
    EXPECT_EQ(extractCode(folder / "UPDATE.ZIP"), std::nullopt);
}

TEST_F(ArchiveExtraction, RunsBsdtarUnderAFileSizeCapAndChecksTheTreeItLeft) {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::directory("VintrelHost.app/"), ZipMember::file("VintrelHost.app/x", "xyz")};
    const auto archive = builder.write(folder / "update.zip");
    struct Case {
        std::string name;
        std::function<void()> extraction;
        std::optional<Code> expected;
    };
    const auto bundle = destination / "VintrelHost.app";
    const auto approved = [&] { writeFile(bundle / "x", "xyz"); };
    const std::vector<Case> cases{
        {"the bundle", approved, std::nullopt},
        {"with resource forks nobody approved", [&] { approved(); fs::create_directory(destination / "__MACOSX"); },
         Code::archiveExtractionFailed},
        {"another name", [&] { writeFile(destination / "Other.app/x", "xyz"); }, Code::archiveExtractionFailed},
        {"two bundles", [&] { approved(); fs::create_directory(destination / "Other.app"); },
         Code::archiveExtractionFailed},
        {"a plain file", [&] { approved(); writeFile(destination / "readme", ""); }, Code::archiveExtractionFailed},
        {"a linked bundle", [&] { fs::create_directory(folder / "real.app"); fs::create_directory_symlink(folder / "real.app", bundle); },
         Code::archiveContainsLinkOrSpecialFile},
        {"nothing", [] {}, Code::archiveExtractionFailed},
    };
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        fs::remove_all(folder / "real.app");
        fs::create_directory(destination);
        fs::permissions(destination, fs::perms(0700));
        auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call&) {
            testCase.extraction();
            return NativeUpdateCommandResult{0, ""};
        });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        EXPECT_EQ(test::errorCodeOf<NativeUpdateSecurityError>([&] {
                      EXPECT_EQ(extractor.extractVerifiedShape(archive, destination), bundle);
                  }),
                  testCase.expected)
            << testCase.name;
        ASSERT_EQ(runner->calls().size(), 1u);
        EXPECT_EQ(runner->calls()[0].executable, fs::path("/usr/bin/prlimit"));
        EXPECT_EQ(runner->calls()[0].arguments,
                  (std::vector<std::string>{"--fsize=3", "--", "/usr/bin/bsdtar", "-x", "-f", archive.string(), "-C",
                                            destination.string()}));
    }
}

}  // namespace
}  // namespace vintrel
