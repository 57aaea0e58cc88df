#include "core/update/DittoNativeUpdateArchiveExtractor.h"

#include <gtest/gtest.h>

#include <fstream>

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
    EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(ArchiveExtraction, ALinkMadeOnAnotherHostIsRefusedByTheWalkAfterExtraction) {
    // The directory says MS-DOS, so the pre-check does not type-test the member, but the local
    // header's extended attribute field tells the archiver to make a Unix symbolic link.
    ZipArchiveBuilder builder;
    auto link = ZipMember::file("VintrelHost.app/passwd", "/etc/passwd");
    link.versionMadeBy = 0x0014;
    link.externalAttributes = 0120777u << 16;
    const std::uint32_t attributes = 0120777u << 16;
    link.localExtra = std::string("\x78\x6c\x07\x00\x05\x14\x03", 7) +
                      std::string{static_cast<char>(attributes & 0xFF), static_cast<char>((attributes >> 8) & 0xFF),
                                  static_cast<char>((attributes >> 16) & 0xFF), static_cast<char>(attributes >> 24)};
    builder.members = {ZipMember::file("VintrelHost.app/Info.plist", "<plist/>"), link};
    EXPECT_EQ(extractCode(builder.write(folder / "update.zip")), Code::archiveContainsLinkOrSpecialFile);
    EXPECT_TRUE(fs::is_symlink(destination / "VintrelHost.app/passwd"));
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

TEST_F(ArchiveExtraction, RunsBsdtarWithoutAbsolutePathsAndChecksTheLayoutItLeft) {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::file("VintrelHost.app/x", "x")};
    const auto archive = builder.write(folder / "update.zip");
    struct Case {
        std::string name;
        std::function<void()> extraction;
        std::optional<Code> expected;
    };
    const auto bundle = destination / "VintrelHost.app";
    const std::vector<Case> cases{
        {"the bundle", [&] { fs::create_directory(bundle); }, std::nullopt},
        {"with resource forks", [&] { fs::create_directory(bundle); fs::create_directory(destination / "__MACOSX"); },
         std::nullopt},
        {"another name", [&] { fs::create_directory(destination / "Other.app"); }, Code::invalidArchiveLayout},
        {"two bundles", [&] { fs::create_directory(bundle); fs::create_directory(destination / "Other.app"); },
         Code::invalidArchiveLayout},
        {"a plain file", [&] { fs::create_directory(bundle); writeFile(destination / "readme", ""); },
         Code::invalidArchiveLayout},
        {"a linked bundle", [&] { fs::create_directory(folder / "real.app"); fs::create_directory_symlink(folder / "real.app", bundle); },
         Code::archiveContainsLinkOrSpecialFile},
        {"nothing", [] {}, Code::invalidArchiveLayout},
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
        EXPECT_EQ(runner->calls()[0].executable, fs::path("/usr/bin/bsdtar"));
        EXPECT_EQ(runner->calls()[0].arguments,
                  (std::vector<std::string>{"-x", "-f", archive.string(), "-C", destination.string()}));
    }
}

}  // namespace
}  // namespace vintrel
