#include "core/update/DittoNativeUpdateArchiveExtractor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <variant>

#include "core/update/NativeUpdateSecurityError.h"
#include "support/TemporaryDirectory.h"
#include "support/ZipArchiveBuilder.h"

namespace vintrel {
namespace {

using Code = NativeUpdateSecurityError::Code;
using Extractor = DittoNativeUpdateArchiveExtractor;
using test::ZipArchiveBuilder;
using test::ZipMember;

// The pre-check's answer: the bundle name, or the error's code.
using Outcome = std::variant<std::string, Code>;

ZipArchiveBuilder bundleArchive() {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::directory("A.app/"), ZipMember::directory("A.app/Contents/"),
                       ZipMember::file("A.app/Contents/Info.plist", "<plist/>")};
    return builder;
}

class Preflight : public ::testing::Test {
public:
    Outcome outcomeOfBytes(const std::string& bytes) {
        const auto path = folder / "update.zip";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return outcomeOfFile(path);
    }
    Outcome outcomeOfFile(const std::filesystem::path& path) {
        try {
            return Extractor::preflightZIP(path);
        } catch (const NativeUpdateSecurityError& error) {
            return error.code();
        }
    }
    Outcome outcome(const std::function<void(ZipArchiveBuilder&)>& change) {
        auto builder = bundleArchive();
        change(builder);
        return outcomeOfBytes(builder.build());
    }

protected:
    test::TemporaryDirectory folder;
};

struct Case {
    std::string name;
    std::function<void(ZipArchiveBuilder&)> change;
    Outcome expected;
};

void runCases(Preflight& fixture, const std::vector<Case>& cases) {
    for (const auto& testCase : cases) {
        const auto got = fixture.outcome(testCase.change);
        EXPECT_EQ(got, testCase.expected) << testCase.name;
    }
}

ZipMember& last(ZipArchiveBuilder& builder) { return builder.members.back(); }

TEST_F(Preflight, SizesAndTheEndRecord) {
    EXPECT_EQ(outcomeOfBytes(std::string(21, 'P')), Outcome(Code::invalidUpdateArchive));
    EXPECT_EQ(outcomeOfBytes(ZipArchiveBuilder{}.build()), Outcome(Code::unsupportedUpdateArchive));
    EXPECT_EQ(ZipArchiveBuilder{}.build().size(), 22u);
    EXPECT_EQ(outcomeOfBytes(std::string(100, 'P')), Outcome(Code::invalidUpdateArchive));
    EXPECT_EQ(outcomeOfBytes(bundleArchive().build() + "x"), Outcome(Code::invalidUpdateArchive));
    auto commented = bundleArchive();
    commented.comment = "release 1.2.3";
    EXPECT_EQ(outcomeOfBytes(commented.build()), Outcome(std::string("A.app")));
    EXPECT_EQ(outcomeOfBytes(commented.build() + "x"), Outcome(Code::invalidUpdateArchive));
    auto truncated = commented.build();
    truncated.pop_back();
    EXPECT_EQ(outcomeOfBytes(truncated), Outcome(Code::invalidUpdateArchive));

    const auto huge = folder / "huge.zip";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1073741825), 0);
    ::close(fd);
    EXPECT_EQ(outcomeOfFile(huge), Outcome(Code::invalidUpdateArchive));
}

TEST_F(Preflight, SplitAndZip64ArchivesAreUnsupported) {
    runCases(*this, {
        {"total 0xFFFF", [](auto& b) { b.totalEntries = 0xFFFF; }, Code::unsupportedUpdateArchive},
        {"directory size 0xFFFFFFFF", [](auto& b) { b.directorySize = 0xFFFFFFFF; }, Code::unsupportedUpdateArchive},
        {"directory offset 0xFFFFFFFF", [](auto& b) { b.directoryOffset = 0xFFFFFFFF; }, Code::unsupportedUpdateArchive},
        {"this disk 1", [](auto& b) { b.thisDisk = 1; }, Code::unsupportedUpdateArchive},
        {"directory disk 1", [](auto& b) { b.directoryDisk = 1; }, Code::unsupportedUpdateArchive},
        {"entries on disk differ", [](auto& b) { b.entriesOnDisk = 2; }, Code::unsupportedUpdateArchive},
        {"member on disk 1", [](auto& b) { last(b).diskStart = 1; }, Code::unsupportedUpdateArchive},
        {"compressed size 0xFFFFFFFF", [](auto& b) { last(b).compressedSize = 0xFFFFFFFF; },
         Code::unsupportedUpdateArchive},
        {"uncompressed size 0xFFFFFFFF", [](auto& b) { last(b).uncompressedSize = 0xFFFFFFFF; },
         Code::unsupportedUpdateArchive},
        {"directory past the end record", [](auto& b) { b.directorySize = 1000; }, Code::unsupportedUpdateArchive},
        {"local header at the directory", [](auto& b) { last(b).localOffset = 0x7FFFFFFF; },
         Code::unsupportedUpdateArchive},
        {"fewer entries announced", [](auto& b) { b.totalEntries = 2; }, Code::invalidArchiveLayout},
        {"more entries announced", [](auto& b) { b.totalEntries = 4; }, Code::invalidUpdateArchive},
    });
}

TEST_F(Preflight, MethodsAndEncryption) {
    runCases(*this, {
        {"encrypted", [](auto& b) { last(b).flags = 0x0001; }, Code::unsupportedUpdateArchive},
        {"strong encryption", [](auto& b) { last(b).flags = 0x0040; },
         Code::unsupportedUpdateArchive},
        {"bzip2", [](auto& b) { last(b).method = 12; last(b).localMethod = 12; }, Code::unsupportedUpdateArchive},
        {"deflate", [](auto& b) { last(b).method = 8; last(b).localMethod = 8; }, std::string("A.app")},
        {"data descriptor", [](auto& b) { last(b).flags = 0x0008; }, std::string("A.app")},
        {"UTF-8 flag", [](auto& b) { last(b).flags = 0x0800; }, std::string("A.app")},
    });
}

TEST_F(Preflight, MemberNameRules) {
    const std::vector<std::string> refused{
        "/A.app/x", "\\A.app/x", "A.app\\x", "A.app/x:y", "A.app/../x", "A.app//x", "A.app/./x", "..",
        "A.app/x/..", "A.app/\x01x", std::string("A.app/x\0y", 9), "A.app/\xE2\x80\x8Bx", "A.app/\xFF", "A.app//",
        "/"};
    for (const auto& name : refused) {
        EXPECT_EQ(outcome([&](auto& b) { b.members.push_back(ZipMember::file(name, "x")); }),
                  Outcome(Code::invalidArchiveMember))
            << name;
    }
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("", "x")); }),
              Outcome(Code::unsupportedUpdateArchive));
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/" + std::string(1019, 'n'))); }),
              Outcome(Code::unsupportedUpdateArchive));
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/" + std::string(1018, 'n'))); }),
              Outcome(std::string("A.app")));
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/caf\xC3\xA9 \xE6\x97\xA5")); }),
              Outcome(std::string("A.app")));

    EXPECT_EQ(Extractor::validateMemberName("A.app/"), "A.app");
    EXPECT_EQ(Extractor::validateMemberName("A.app/Contents/MacOS/x"), "A.app");
    EXPECT_EQ(Extractor::validateMemberName("x"), "x");
}

TEST_F(Preflight, NamesCollidingAfterNormalisationAndCaseFolding) {
    runCases(*this, {
        {"case", [](auto& b) { b.members.push_back(ZipMember::file("A.app/Info")); b.members.push_back(ZipMember::file("A.app/info")); },
         Code::duplicateArchiveMember},
        {"NFC", [](auto& b) {
             b.members.push_back(ZipMember::file("A.app/\xC3\xA9"));
             b.members.push_back(ZipMember::file("A.app/e\xCC\x81"));
         }, Code::duplicateArchiveMember},
        {"exact", [](auto& b) { b.members.push_back(ZipMember::file("A.app/Contents/Info.plist")); },
         Code::duplicateArchiveMember},
        {"distinct", [](auto& b) { b.members.push_back(ZipMember::file("A.app/Info2")); }, std::string("A.app")},
    });
}

TEST_F(Preflight, UnixAndMacFileTypes) {
    const auto typed = [](std::uint16_t madeBy, std::uint32_t mode) {
        return [=](ZipArchiveBuilder& b) {
            auto member = ZipMember::file("A.app/x", "target");
            member.versionMadeBy = madeBy;
            member.externalAttributes = mode << 16;
            b.members.push_back(member);
        };
    };
    runCases(*this, {
        {"unix link", typed(0x0314, 0120777), Code::archiveContainsLinkOrSpecialFile},
        {"mac link", typed(0x1314, 0120777), Code::archiveContainsLinkOrSpecialFile},
        {"unix fifo", typed(0x0314, 0010644), Code::archiveContainsLinkOrSpecialFile},
        {"unix character device", typed(0x0314, 0020644), Code::archiveContainsLinkOrSpecialFile},
        {"unix block device", typed(0x0314, 0060644), Code::archiveContainsLinkOrSpecialFile},
        {"unix socket", typed(0x0314, 0140644), Code::archiveContainsLinkOrSpecialFile},
        {"unix file", typed(0x0314, 0100755), std::string("A.app")},
        {"unix no type", typed(0x0314, 0), std::string("A.app")},
        {"link from another host", typed(0x0014, 0120777), std::string("A.app")},
    });
}

TEST_F(Preflight, DeclaredExpandedSizeLimit) {
    const auto sized = [](std::vector<std::uint32_t> sizes) {
        return [=](ZipArchiveBuilder& b) {
            for (auto& member : b.members) member.uncompressedSize = 0;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                auto member = ZipMember::file("A.app/big" + std::to_string(i));
                member.uncompressedSize = sizes[i];
                b.members.push_back(member);
            }
        };
    };
    runCases(*this, {
        {"exactly 4 GiB", sized({0xFFFFFFFE, 2}), std::string("A.app")},
        {"4 GiB + 1", sized({0xFFFFFFFE, 3}), Code::expandedArchiveTooLarge},
    });
}

TEST_F(Preflight, LocalHeadersMustAgreeWithTheDirectory) {
    runCases(*this, {
        {"other name bytes", [](auto& b) { last(b).localName = "A.app/Contents/Info.plisT"; },
         Code::ambiguousArchiveMember},
        {"other name length", [](auto& b) { last(b).localName = "A.app/Contents/Info.plist2"; },
         Code::invalidUpdateArchive},
        {"other method", [](auto& b) { last(b).localMethod = 8; }, Code::invalidUpdateArchive},
        {"other flags", [](auto& b) { last(b).localFlags = 0x0008; }, Code::invalidUpdateArchive},
        {"offset into data", [](auto& b) { last(b).localOffset = 1; }, Code::invalidUpdateArchive},
    });
}

TEST_F(Preflight, LayoutOfTopLevelNames) {
    runCases(*this, {
        {"two bundles", [](auto& b) { b.members.push_back(ZipMember::file("B.app/x")); }, Code::invalidArchiveLayout},
        {"resource forks beside", [](auto& b) { b.members.push_back(ZipMember::file("__MACOSX/A.app/._x")); },
         std::string("A.app")},
        {"top-level file", [](auto& b) { b.members.push_back(ZipMember::file("readme")); }, Code::invalidArchiveLayout},
        {"capital extension", [](auto& b) { b.members.push_back(ZipMember::file("B.APP/x")); },
         Code::invalidArchiveLayout},
        {"only resource forks", [](auto& b) { b.members = {ZipMember::file("__MACOSX/x")}; },
         Code::invalidArchiveLayout},
    });
}

TEST_F(Preflight, MemberCountLimit) {
    for (const std::uint32_t count : {Extractor::maximumEntries, Extractor::maximumEntries + 1}) {
        ZipArchiveBuilder builder;
        for (std::uint32_t i = 0; i < count; ++i) builder.members.push_back(ZipMember::file("A.app/f" + std::to_string(i)));
        const auto expected = count == Extractor::maximumEntries ? Outcome(std::string("A.app"))
                                                                  : Outcome(Code::unsupportedUpdateArchive);
        EXPECT_EQ(outcomeOfBytes(builder.build()), expected) << count;
    }
}

TEST(PreflightReaders, LittleEndianReadersAndSignatureSearchStayInsideTheBuffer) {
    const std::string bytes("\x50\x4B\x05\x06\x01\x02", 6);
    EXPECT_EQ(Extractor::uint16LE(bytes, 4), 0x0201);
    EXPECT_EQ(Extractor::uint32LE(bytes, 0), 0x06054B50u);
    for (const std::size_t at : {5u, 6u, 100u}) {
        EXPECT_THROW(Extractor::uint16LE(bytes, at), NativeUpdateSecurityError);
    }
    EXPECT_THROW(Extractor::uint32LE(bytes, 3), NativeUpdateSecurityError);
    EXPECT_EQ(Extractor::lastSignature(0x06054B50, bytes), 0u);
    EXPECT_EQ(Extractor::lastSignature(0x06054B50, std::string("PK\x05\x06PK\x05\x06", 8)), 4u);
    EXPECT_EQ(Extractor::lastSignature(0x06054B50, "PK\x05"), std::nullopt);
    EXPECT_EQ(Extractor::lastSignature(0x06054B50, ""), std::nullopt);
}

}  // namespace
}  // namespace vintrel
