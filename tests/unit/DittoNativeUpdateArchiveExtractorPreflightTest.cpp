/*
 * Drives DittoNativeUpdateArchiveExtractor::preflightZIP, the check an update ZIP passes before
 * any archiver writes a file, with archives ZipArchiveBuilder writes byte by byte. Each case
 * starts from a small valid bundle, changes one field of a member or of the end record, and writes
 * the result to one file in a temporary folder. It then records either the bundle name the check
 * returns or the code of the NativeUpdateSecurityError it throws. The cases cover the end record,
 * ZIP64 and split archives, flags and methods, names and their folded collisions, file types,
 * sizes, local headers, extra fields, layout, entry counts and the little-endian readers.
 */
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

using SecurityCode = NativeUpdateSecurityError::Code;
using Extractor = DittoNativeUpdateArchiveExtractor;
using test::ZipArchiveBuilder;
using test::ZipMember;

// The pre-check's answer: the bundle name, or the error's code.
using PreflightOutcome = std::variant<std::string, SecurityCode>;

// The base archive every case changes: a listed A.app folder, its Contents folder and one stored
// file, Info.plist, which last() points at until a case appends more.
ZipArchiveBuilder bundleArchive() {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::directory("A.app/"), ZipMember::directory("A.app/Contents/"),
                       ZipMember::file("A.app/Contents/Info.plist", "<plist/>")};
    return builder;
}

// Holds one temporary folder per test; every helper writes update.zip there with truncation, so
// each outcome replaces the file of the one before.
class Preflight : public ::testing::Test {
public:
    PreflightOutcome outcomeOfBytes(const std::string& bytes) {
        const auto path = folder / "update.zip";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return outcomeOfFile(path);
    }
    std::filesystem::path write(const ZipArchiveBuilder& builder) {
        const auto path = folder / "update.zip";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << builder.build();
        return path;
    }
    // Only a NativeUpdateSecurityError becomes a code; any other exception escapes and fails the
    // test as an error.
    PreflightOutcome outcomeOfFile(const std::filesystem::path& path) {
        try {
            return Extractor::preflightZIP(path);
        } catch (const NativeUpdateSecurityError& error) {
            return error.code();
        }
    }
    // Builds a fresh base archive on each call, so one row's change never carries into the next
    // row.
    PreflightOutcome outcome(const std::function<void(ZipArchiveBuilder&)>& change) {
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
    PreflightOutcome expected;
};

// Streams the row's name with each failure, since every row of a test shares this one assertion.
void runCases(Preflight& fixture, const std::vector<Case>& cases) {
    for (const auto& testCase : cases) {
        const auto got = fixture.outcome(testCase.change);
        EXPECT_EQ(got, testCase.expected) << testCase.name;
    }
}

// Unless a row appended members first, this is Info.plist, the base archive's one stored file.
ZipMember& last(ZipArchiveBuilder& builder) { return builder.members.back(); }

TEST_F(Preflight, SizesAndTheEndRecord) {
    // 21 bytes is one short of the 22-byte end record an empty archive takes, so it is invalid. A
    // well-formed end record with no members is refused as unsupported instead.
    EXPECT_EQ(outcomeOfBytes(std::string(21, 'P')), PreflightOutcome(SecurityCode::invalidUpdateArchive));
    EXPECT_EQ(outcomeOfBytes(ZipArchiveBuilder{}.build()), PreflightOutcome(SecurityCode::unsupportedUpdateArchive));
    EXPECT_EQ(ZipArchiveBuilder{}.build().size(), 22u);
    // 100 bytes of P hold no end-record signature anywhere.
    EXPECT_EQ(outcomeOfBytes(std::string(100, 'P')), PreflightOutcome(SecurityCode::invalidUpdateArchive));
    // The end record must close the file: one byte after it, with or without a comment, makes the
    // archive invalid.
    EXPECT_EQ(outcomeOfBytes(bundleArchive().build() + "x"), PreflightOutcome(SecurityCode::invalidUpdateArchive));
    auto commented = bundleArchive();
    commented.comment = "release 1.2.3";
    EXPECT_EQ(outcomeOfBytes(commented.build()), PreflightOutcome(std::string("A.app")));
    EXPECT_EQ(outcomeOfBytes(commented.build() + "x"), PreflightOutcome(SecurityCode::invalidUpdateArchive));
    // Removing the file's last byte takes one byte from the comment, so the record no longer ends
    // exactly at the end of the file.
    auto truncated = commented.build();
    truncated.pop_back();
    EXPECT_EQ(outcomeOfBytes(truncated), PreflightOutcome(SecurityCode::invalidUpdateArchive));

    // ftruncate makes a sparse file of 2^30 + 1 bytes, one past 1 GiB, without writing its zeros,
    // and the check must refuse it as invalid.
    const auto huge = folder / "huge.zip";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1073741825), 0);
    ::close(fd);
    EXPECT_EQ(outcomeOfFile(huge), PreflightOutcome(SecurityCode::invalidUpdateArchive));
}

// Most rows set a field to a value ZIP reserves to hand over to ZIP64 (0xFFFF entries, 0xFFFFFFFF
// sizes or offsets) or mark a second disk, and each is refused as unsupported.
TEST_F(Preflight, SplitAndZip64ArchivesAreUnsupported) {
    // With three members in the base archive, announcing two ends as a layout error, while
    // announcing four ends as an invalid archive.
    runCases(
        *this,
        {
            {"total 0xFFFF", [](auto& b) { b.totalEntries = 0xFFFF; }, SecurityCode::unsupportedUpdateArchive},
            {"directory size 0xFFFFFFFF", [](auto& b) { b.directorySize = 0xFFFFFFFF; },
             SecurityCode::unsupportedUpdateArchive},
            {"directory offset 0xFFFFFFFF", [](auto& b) { b.directoryOffset = 0xFFFFFFFF; },
             SecurityCode::unsupportedUpdateArchive},
            {"this disk 1", [](auto& b) { b.thisDisk = 1; }, SecurityCode::unsupportedUpdateArchive},
            {"directory disk 1", [](auto& b) { b.directoryDisk = 1; }, SecurityCode::unsupportedUpdateArchive},
            {"entries on disk differ", [](auto& b) { b.entriesOnDisk = 2; }, SecurityCode::unsupportedUpdateArchive},
            {"member on disk 1", [](auto& b) { last(b).diskStart = 1; }, SecurityCode::unsupportedUpdateArchive},
            {"compressed size 0xFFFFFFFF", [](auto& b) { last(b).compressedSize = 0xFFFFFFFF; },
             SecurityCode::unsupportedUpdateArchive},
            {"uncompressed size 0xFFFFFFFF", [](auto& b) { last(b).uncompressedSize = 0xFFFFFFFF; },
             SecurityCode::unsupportedUpdateArchive},
            {"directory past the end record", [](auto& b) { b.directorySize = 1000; },
             SecurityCode::unsupportedUpdateArchive},
            {"local header at the directory", [](auto& b) { last(b).localOffset = 0x7FFFFFFF; },
             SecurityCode::unsupportedUpdateArchive},
            {"fewer entries announced", [](auto& b) { b.totalEntries = 2; }, SecurityCode::invalidArchiveLayout},
            {"more entries announced", [](auto& b) { b.totalEntries = 4; }, SecurityCode::invalidUpdateArchive},
        });
}

// Flag bit 0x0001 is encryption and 0x0040 strong encryption, and both are refused. Of the methods
// tried, bzip2 (12) is refused while deflate (8) and the base stored method pass. A data
// descriptor (0x0008) or the UTF-8 name flag (0x0800) alone is harmless.
TEST_F(Preflight, MethodsAndEncryption) {
    runCases(*this,
             {
                 {"encrypted", [](auto& b) { last(b).flags = 0x0001; }, SecurityCode::unsupportedUpdateArchive},
                 {"strong encryption", [](auto& b) { last(b).flags = 0x0040; }, SecurityCode::unsupportedUpdateArchive},
                 {"bzip2",
                  [](auto& b) {
                      // The local header repeats the method, so both copies change together; a
                      // mismatch between them is tested with the local headers.
                      last(b).method = 12;
                      last(b).localMethod = 12;
                  },
                  SecurityCode::unsupportedUpdateArchive},
                 {"deflate",
                  [](auto& b) {
                      last(b).method = 8;
                      last(b).localMethod = 8;
                  },
                  std::string("A.app")},
                 {"data descriptor", [](auto& b) { last(b).flags = 0x0008; }, std::string("A.app")},
                 {"UTF-8 flag", [](auto& b) { last(b).flags = 0x0800; }, std::string("A.app")},
             });
}

// The refused names include absolute paths, backslashes, a colon, empty, dot and dot-dot
// components, and control or NUL bytes. Each one yields invalidArchiveMember.
TEST_F(Preflight, MemberNameRules) {
    // The length 9 keeps the NUL and the y after it; built from the literal alone, the string
    // would stop at A.app/x.
    const std::vector<std::string> refused{
        "/A.app/x", "\\A.app/x", "A.app\\x", "A.app/x:y", "A.app/../x", "A.app//x", "A.app/./x", "..",
        "A.app/x/..", "A.app/\x01x", std::string("A.app/x\0y", 9), "A.app/\xE2\x80\x8Bx", "A.app/\xFF", "A.app//",
        "/"};
    for (const auto& name : refused) {
        EXPECT_EQ(outcome([&](auto& b) { b.members.push_back(ZipMember::file(name, "x")); }),
                  PreflightOutcome(SecurityCode::invalidArchiveMember))
            << name;
    }
    // An empty name is refused as unsupported, a different code from the malformed names above.
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("", "x")); }),
              PreflightOutcome(SecurityCode::unsupportedUpdateArchive));
    // The 6 bytes of A.app/ plus 1,019 make a 1,025-byte name, which is refused; plus 1,018 make
    // 1,024 bytes, which passes.
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/" + std::string(1019, 'n'))); }),
              PreflightOutcome(SecurityCode::unsupportedUpdateArchive));
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/" + std::string(1018, 'n'))); }),
              PreflightOutcome(std::string("A.app")));
    // A well-formed multi-byte UTF-8 name passes.
    EXPECT_EQ(outcome([](auto& b) { b.members.push_back(ZipMember::file("A.app/caf\xC3\xA9 \xE6\x97\xA5")); }),
              PreflightOutcome(std::string("A.app")));

    // validateMemberName returns the name's first component, the one the layout rules look at; a
    // name with no slash is its own first component.
    EXPECT_EQ(Extractor::validateMemberName("A.app/"), "A.app");
    EXPECT_EQ(Extractor::validateMemberName("A.app/Contents/MacOS/x"), "A.app");
    EXPECT_EQ(Extractor::validateMemberName("x"), "x");
}

// Each row adds a name equal to an existing one exactly, by case or by Unicode form. The
// 15,000-name rows check that a pair is still caught at the two ends of a long list, and that many
// distinct names pass.
TEST_F(Preflight, NamesCollidingAfterNormalisationAndCaseFolding) {
    runCases(*this, {
                        {"case",
                         [](auto& b) {
                             b.members.push_back(ZipMember::file("A.app/Info"));
                             b.members.push_back(ZipMember::file("A.app/info"));
                         },
                         SecurityCode::duplicateArchiveMember},
                        {"NFC",
                         [](auto& b) {
                             b.members.push_back(ZipMember::file("A.app/\xC3\xA9"));
                             b.members.push_back(ZipMember::file("A.app/e\xCC\x81"));
                         },
                         SecurityCode::duplicateArchiveMember},
                        {"exact", [](auto& b) { b.members.push_back(ZipMember::file("A.app/Contents/Info.plist")); },
                         SecurityCode::duplicateArchiveMember},
                        {"distinct", [](auto& b) { b.members.push_back(ZipMember::file("A.app/Info2")); },
                         std::string("A.app")},
                        {"case, the first and the last of thousands",
                         [](auto& b) {
                             // F and f differ only in case, so A.app/f/N0 collides, through its
                             // folder, with A.app/F/n0, the first name added.
                             for (int i = 0; i < 15000; ++i)
                                 b.members.push_back(ZipMember::file("A.app/F/n" + std::to_string(i)));
                             b.members.push_back(ZipMember::file("A.app/f/N0"));
                         },
                         SecurityCode::duplicateArchiveMember},
                        {"case, thousands distinct",
                         [](auto& b) {
                             // 15,000 files plus A.app, Contents, Info.plist and F make 15,004
                             // entries, which this passing row shows is within the entry limit.
                             for (int i = 0; i < 15000; ++i)
                                 b.members.push_back(ZipMember::file("A.app/F/n" + std::to_string(i)));
                         },
                         std::string("A.app")},
                    });
}

// Every folder a name implies is folded like the name itself: folders that one file system would
// merge, or a file and a folder of one folded name (even of one spelling), are refused before the
// archiver writes anything. One folder implied twice in one spelling is one folder.
TEST_F(Preflight, FoldersTheNamesImplyCollideLikeTheNames) {
    const auto with = [](std::vector<ZipMember> added) {
        return [added](ZipArchiveBuilder& b) { b.members.insert(b.members.end(), added.begin(), added.end()); };
    };
    const std::string nfc = "A.app/\xC3\xA9";   // é precomposed
    const std::string nfd = "A.app/e\xCC\x81";  // e and a combining acute accent
    // In the NFC-then-NFD row the first spelling is composed and passes, so the second is caught
    // as a collision. The last row is consistent in its spelling yet still refused, because a
    // decomposed name is never in composed form.
    const std::vector<Case> cases{
        {"three spellings of one folder",
         with({ZipMember::file("A.app/Dir/f1"), ZipMember::file("A.app/dir/f2"), ZipMember::file("A.app/DIR/f3")}),
         SecurityCode::duplicateArchiveMember},
        {"a listed folder and a file of its folded name",
         with({ZipMember::directory("A.app/Res/"), ZipMember::file("A.app/res")}),
         SecurityCode::duplicateArchiveMember},
        {"an implied folder and a file of its folded name",
         with({ZipMember::file("A.app/Lib/x"), ZipMember::file("A.app/lib")}), SecurityCode::duplicateArchiveMember},
        {"NFC and NFD spellings of one folder", with({ZipMember::file(nfc + "/x"), ZipMember::file(nfd + "/y")}),
         SecurityCode::duplicateArchiveMember},
        {"a file and then a folder of the same spelling",
         with({ZipMember::file("A.app/y"), ZipMember::directory("A.app/y/")}), SecurityCode::duplicateArchiveMember},
        {"a file and then a name below it", with({ZipMember::file("A.app/K"), ZipMember::file("A.app/K/x")}),
         SecurityCode::duplicateArchiveMember},
        {"a name and then a file where its folder is", with({ZipMember::file("A.app/K/x"), ZipMember::file("A.app/K")}),
         SecurityCode::duplicateArchiveMember},
        {"a folder deep down spelled twice",
         with({ZipMember::file("A.app/a/B/c/d/e"), ZipMember::file("A.app/a/b/c/d/f")}),
         SecurityCode::duplicateArchiveMember},
        {"the bundle folder spelled twice", with({ZipMember::file("a.app/x")}), SecurityCode::duplicateArchiveMember},
        {"a folder listed twice", with({ZipMember::directory("A.app/D/"), ZipMember::directory("A.app/D/")}),
         SecurityCode::duplicateArchiveMember},
        {"one folder implied in one spelling", with({ZipMember::file("A.app/Dir/f1"), ZipMember::file("A.app/Dir/f2")}),
         std::string("A.app")},
        {"a folder implied, then listed in its spelling",
         with({ZipMember::file("A.app/Dir/f1"), ZipMember::directory("A.app/Dir/"), ZipMember::file("A.app/Dir/g/h")}),
         std::string("A.app")},
        {"a folder and a file that only start alike",
         with({ZipMember::file("A.app/Lib/x"), ZipMember::file("A.app/Library")}), std::string("A.app")},
        {"NFD spelling used throughout", with({ZipMember::file(nfd + "/x"), ZipMember::file(nfd + "/y")}),
         SecurityCode::invalidArchiveMember},
    };
    runCases(*this, cases);
}

// The pre-check's words: the bundle name, or the refusal's description.
std::string describedOutcome(Preflight& fixture, const std::vector<ZipMember>& added) {
    // Writes through the fixture so the file lands in its temporary folder. It returns the bundle
    // name or the error's localized sentence, so rows can compare whole messages.
    auto builder = bundleArchive();
    builder.members.insert(builder.members.end(), added.begin(), added.end());
    const auto path = fixture.write(builder);
    try {
        return Extractor::preflightZIP(path);
    } catch (const NativeUpdateSecurityError& error) {
        return error.localizedDescription();
    }
}

// A case-insensitive, normalising file system merges names that lower-casing keeps apart, and the
// archiver writes every name flagged as UTF-8 in composed form: both are refused before anything is
// written, a collision naming its two members (whichever spelling comes first), a name the archiver
// would rewrite naming that member.
TEST_F(Preflight, FullCaseFoldingCollisionsAndUncomposedNamesNameTheirMembers) {
    // Rows expect whole messages: collide and invalid are their fixed openings, followed by the
    // member names and, for a form error, the NFC note.
    const std::string collide = "The update ZIP contains duplicate or case-colliding member paths: ";
    const std::string invalid = "The update ZIP contains an invalid member path: ";
    const std::string composed = "\u00e9";     // é
    const std::string decomposed = "e\u0301";  // e and a combining acute accent
    const std::string kelvin = "\u212a";
    const auto utf8 = [](std::string name) {
        auto member = ZipMember::file(std::move(name), "x");
        member.flags = 0x0800;  // the name is flagged as UTF-8, as zip writes it
        return member;
    };
    struct Case {
        std::string name;
        std::vector<ZipMember> added;
        std::string expected;
    };
    // Full case folding maps ß to ss, final sigma to sigma, the ligature to fi and the Kelvin sign
    // to k, so each pair folds alike. The Kelvin sign alone is refused for form because NFC turns
    // it into K. A collision is reported even when its first name alone would fail the form check,
    // as in decomposed-then-composed, so collisions are found first. For a folder, the message
    // gives the implied folder A.app/ß and the whole later member A.app/SS/y.
    const std::vector<Case> cases{
        {"sharp s and ss",
         {utf8("A.app/stra\u00dfe"), utf8("A.app/STRASSE")},
         collide + "A.app/stra\u00dfe and A.app/STRASSE"},
        {"final and medial sigma",
         {utf8("A.app/\u03c3"), utf8("A.app/\u03c2")},
         collide + "A.app/\u03c3 and A.app/\u03c2"},
        {"the fi ligature and fi",
         {utf8("A.app/\ufb01le"), utf8("A.app/File")},
         collide + "A.app/\ufb01le and A.app/File"},
        {"k and the Kelvin sign", {utf8("A.app/k"), utf8("A.app/" + kelvin)}, collide + "A.app/k and A.app/" + kelvin},
        {"the Kelvin sign and K",
         {utf8("A.app/" + kelvin), utf8("A.app/K")},
         collide + "A.app/" + kelvin + " and A.app/K"},
        {"decomposed, then composed",
         {utf8("A.app/" + decomposed), utf8("A.app/" + composed)},
         collide + "A.app/" + decomposed + " and A.app/" + composed},
        {"a folder implied under sharp s and one under SS",
         {utf8("A.app/\u00df/x"), utf8("A.app/SS/y")},
         collide + "A.app/\u00df and A.app/SS/y"},
        {"a decomposed name alone",
         {utf8("A.app/caf" + decomposed)},
         invalid + "A.app/caf" + decomposed + " is not in composed Unicode form (NFC)"},
        {"the Kelvin sign alone",
         {utf8("A.app/" + kelvin)},
         invalid + "A.app/" + kelvin + " is not in composed Unicode form (NFC)"},
        {"a decomposed folder",
         {utf8("A.app/" + decomposed + "/x")},
         invalid + "A.app/" + decomposed + "/x is not in composed Unicode form (NFC)"},
        {"sharp s, sigma and the ligature alone",
         {utf8("A.app/\u00df"), utf8("A.app/\u03c2"), utf8("A.app/\ufb01")},
         "A.app"},
        {"dotless i and i", {utf8("A.app/\u0131"), utf8("A.app/i")}, "A.app"},
    };
    // The last two rows pass: ß, ς and the ligature fold to forms no other name here shares, and
    // dotless i does not fold to i.
    for (const auto& testCase : cases) {
        EXPECT_EQ(describedOutcome(*this, testCase.added), testCase.expected) << testCase.name;
    }
}

// The high byte of versionMadeBy names the host. For 3 (Unix) and 0x13 (OS X) the file type is
// read from the mode in the top 16 bits of the external attributes. The same link mode passes with
// host 0. Links, FIFOs, devices and sockets are refused, while a regular file or a zero type
// passes.
TEST_F(Preflight, UnixAndMacFileTypes) {
    const auto typed = [](std::uint16_t madeBy, std::uint32_t mode) {
        return [=](ZipArchiveBuilder& b) {
            auto member = ZipMember::file("A.app/x", "target");
            member.versionMadeBy = madeBy;
            member.externalAttributes = mode << 16;
            b.members.push_back(member);
        };
    };
    runCases(*this,
             {
                 {"unix link", typed(0x0314, 0120777), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"mac link", typed(0x1314, 0120777), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"unix fifo", typed(0x0314, 0010644), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"unix character device", typed(0x0314, 0020644), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"unix block device", typed(0x0314, 0060644), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"unix socket", typed(0x0314, 0140644), SecurityCode::archiveContainsLinkOrSpecialFile},
                 {"unix file", typed(0x0314, 0100755), std::string("A.app")},
                 {"unix no type", typed(0x0314, 0), std::string("A.app")},
                 {"link from another host", typed(0x0014, 0120777), std::string("A.app")},
             });
}

// Every base member switches to deflate with a declared size of 0, so the total is just the listed
// sizes. 0xFFFFFFFE + 2 is 2^32, exactly 4 GiB, and passes; 0xFFFFFFFE + 3 is one byte over and is
// refused.
TEST_F(Preflight, DeclaredExpandedSizeLimit) {
    // Two members are needed because a single size of 0xFFFFFFFF is the ZIP64 marker, refused on
    // its own.
    const auto sized = [](std::vector<std::uint32_t> sizes) {
        return [=](ZipArchiveBuilder& b) {
            for (auto& member : b.members) {
                member.method = 8;
                member.uncompressedSize = 0;
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                // Declared, not stored: a stored member's two sizes must agree.
                auto member = ZipMember::file("A.app/big" + std::to_string(i));
                member.method = 8;
                member.uncompressedSize = sizes[i];
                b.members.push_back(member);
            }
        };
    };
    runCases(*this, {
                        {"exactly 4 GiB", sized({0xFFFFFFFE, 2}), std::string("A.app")},
                        {"4 GiB + 1", sized({0xFFFFFFFE, 3}), SecurityCode::expandedArchiveTooLarge},
                    });
}

// The local header must repeat the directory's name, method and flags and start exactly at the
// directory's offset. A name of equal length but other bytes is an ambiguous member. A name of
// another length, another method or flags, or an offset of 1 makes the archive invalid.
TEST_F(Preflight, LocalHeadersMustAgreeWithTheDirectory) {
    runCases(*this,
             {
                 {"other name bytes", [](auto& b) { last(b).localName = "A.app/Contents/Info.plisT"; },
                  SecurityCode::ambiguousArchiveMember},
                 {"other name length", [](auto& b) { last(b).localName = "A.app/Contents/Info.plist2"; },
                  SecurityCode::invalidUpdateArchive},
                 {"other method", [](auto& b) { last(b).localMethod = 8; }, SecurityCode::invalidUpdateArchive},
                 {"other flags", [](auto& b) { last(b).localFlags = 0x0008; }, SecurityCode::invalidUpdateArchive},
                 {"offset into data", [](auto& b) { last(b).localOffset = 1; }, SecurityCode::invalidUpdateArchive},
             });
}

// The ways an archiver can be shown members the directory does not name, or be told to make a
// member into something else: each must be refused before the archiver runs.
TEST_F(Preflight, TheFileIsCoveredExactlyAndOnlyHarmlessExtraFieldsPass) {
    // 100 bytes of content, placed where a record sits in the file but no directory entry names
    // it.
    const auto hidden = [] { return ZipMember::file("A.app/Contents/Hidden", std::string(100, 'h')); };
    const auto extra = [](std::uint16_t id, std::string data) { return test::zipExtraField(id, std::move(data)); };
    // The Unicode path record names A.app/Contents/Evil.plist, a name the directory never gives,
    // and the field is refused in either header.
    const std::string unicodePath = extra(0x7075, std::string("\x01\0\0\0\0", 5) + "A.app/Contents/Evil.plist");
    // Every byte must belong to a record the directory accounts for: a prefix, an unlisted local
    // record or a second directory makes the archive invalid, and a ZIP64 locator is unsupported.
    // Of the extra fields tried, only time stamps (0x5455) and owners (0x7875) pass, and a harmful
    // field after a harmless one still fails.
    runCases(
        *this,
        {
            {"bytes before the first record", [](auto& b) { b.prefix = "#!/bin/sh\nexit 0\n"; },
             SecurityCode::invalidUpdateArchive},
            {"a local record no directory entry names", [&](auto& b) { b.unlistedMembers = {hidden()}; },
             SecurityCode::invalidUpdateArchive},
            {"a long comment before unnamed records",
             [&](auto& b) {
                 // With a 20,000-byte comment the expected code is the one an over-long comment
                 // gets, unsupported, not the invalid archive an unlisted record alone gives.
                 b.unlistedMembers = {hidden()};
                 b.comment = std::string(20000, 'c');
             },
             SecurityCode::unsupportedUpdateArchive},
            {"a comment one byte too long",
             [](auto& b) { b.comment = std::string(Extractor::maximumCommentBytes + 1, 'c'); },
             SecurityCode::unsupportedUpdateArchive},
            {"the longest comment", [](auto& b) { b.comment = std::string(Extractor::maximumCommentBytes, 'c'); },
             std::string("A.app")},
            {"a second directory before the end record",
             [](auto& b) { b.secondDirectory = {ZipMember::file("A.app/Contents/Evil.plist", "x")}; },
             SecurityCode::invalidUpdateArchive},
            {"a ZIP64 locator before the end record", [](auto& b) { b.zip64Locator = true; },
             SecurityCode::unsupportedUpdateArchive},
            {"a Unicode path in the directory", [&](auto& b) { last(b).centralExtra = unicodePath; },
             SecurityCode::unsupportedUpdateArchive},
            {"a Unicode path in the local header", [&](auto& b) { last(b).localExtra = unicodePath; },
             SecurityCode::unsupportedUpdateArchive},
            {"attributes that make a link", [&](auto& b) { last(b).localExtra = extra(0x6c78, std::string(9, '\0')); },
             SecurityCode::unsupportedUpdateArchive},
            {"ZIP64 sizes", [&](auto& b) { last(b).centralExtra = extra(0x0001, std::string(8, '\0')); },
             SecurityCode::unsupportedUpdateArchive},
            {"Unix fields carrying a link target",
             [&](auto& b) { last(b).localExtra = extra(0x000d, std::string(12, '\0')); },
             SecurityCode::unsupportedUpdateArchive},
            {"a harmful field after a harmless one",
             [&](auto& b) { last(b).localExtra = extra(0x5455, std::string(5, '\0')) + extra(0x7075, "x"); },
             SecurityCode::unsupportedUpdateArchive},
            {"time stamps and owners",
             [&](auto& b) {
                 // Time stamps of 9 and 5 bytes and an owner field of 11 bytes pass in the local
                 // and directory headers alike.
                 last(b).localExtra = extra(0x5455, std::string(9, '\0')) + extra(0x7875, std::string(11, '\0'));
                 last(b).centralExtra = extra(0x5455, std::string(5, '\0'));
             },
             std::string("A.app")},
            {"an extra record running past its field",
             [&](auto& b) { last(b).localExtra = extra(0x5455, "abc").substr(0, 5); },
             SecurityCode::invalidUpdateArchive},
            {"a stored member with two sizes", [](auto& b) { last(b).uncompressedSize = 100; },
             SecurityCode::invalidUpdateArchive},
            {"a local size other than the directory's", [](auto& b) { last(b).localUncompressedSize = 7; },
             SecurityCode::invalidUpdateArchive},
            {"a data descriptor after every member",
             [](auto& b) {
                 for (auto& m : b.members) m.flags = 0x0008;
             },
             std::string("A.app")},
        });
}

// Only __MACOSX may stand beside the one .app bundle at the top. A second bundle, a loose file or
// a capitalised .APP is a layout error, and an archive holding only __MACOSX has no bundle at all.
TEST_F(Preflight, LayoutOfTopLevelNames) {
    runCases(*this,
             {
                 {"two bundles", [](auto& b) { b.members.push_back(ZipMember::file("B.app/x")); },
                  SecurityCode::invalidArchiveLayout},
                 {"resource forks beside", [](auto& b) { b.members.push_back(ZipMember::file("__MACOSX/A.app/._x")); },
                  std::string("A.app")},
                 {"top-level file", [](auto& b) { b.members.push_back(ZipMember::file("readme")); },
                  SecurityCode::invalidArchiveLayout},
                 {"capital extension", [](auto& b) { b.members.push_back(ZipMember::file("B.APP/x")); },
                  SecurityCode::invalidArchiveLayout},
                 {"only resource forks", [](auto& b) { b.members = {ZipMember::file("__MACOSX/x")}; },
                  SecurityCode::invalidArchiveLayout},
             });
}

// The limit is on what the archiver makes: members, and every folder their names imply, once each.
TEST_F(Preflight, EntryLimitCountsEveryFolderTheNamesImply) {
    // maximumEntries bounds files and folders together. limit − 1 files plus the implied A.app
    // make exactly the limit and pass, while the limit in files plus A.app is one over. A listed
    // A.app/ adds nothing once implied, but a listed A.app/b/c/ adds b and c: limit − 2 + 1 + 2 =
    // limit + 1.
    const auto limit = Extractor::maximumEntries;
    const auto files = [](std::uint32_t count, const std::string& folder) {
        std::vector<ZipMember> members;
        for (std::uint32_t i = 0; i < count; ++i) members.push_back(ZipMember::file(folder + "f" + std::to_string(i)));
        return members;
    };
    // A name of nearly 1,024 bytes made of one-letter folders implies about 500 of them, all new
    // when its first folder is.
    const auto deepFolder = [](const std::string& first) {
        // A.app/0/ is 8 bytes, and 496 a/ pairs bring it to 1,000; A.app/10/ reaches 1,001 with
        // the same 496. Either way each name adds its numbered folder and 496 more.
        std::string folder = "A.app/" + first + "/";
        while (folder.size() < 1000) folder += "a/";
        return folder;
    };
    const std::vector<Case> cases{
        {"the limit less one files and their implied bundle folder",
         [&](auto& b) { b.members = files(limit - 1, "A.app/"); }, std::string("A.app")},
        {"the limit in files and their implied bundle folder", [&](auto& b) { b.members = files(limit, "A.app/"); },
         SecurityCode::unsupportedUpdateArchive},
        {"the bundle folder listed and implied counts once",
         [&](auto& b) {
             b.members = files(limit - 1, "A.app/");
             b.members.push_back(ZipMember::directory("A.app/"));
         },
         std::string("A.app")},
        {"the limit plus one listed members", [&](auto& b) { b.members = files(limit + 1, "A.app/"); },
         SecurityCode::unsupportedUpdateArchive},
        {"43 deep names implying distinct folders",
         [&](auto& b) {
             // 43 names imply 43 × 497 folders, plus 43 files and A.app, 21,415 entries in all,
             // which is over the limit; Contents is gone because the members are cleared.
             b.members.clear();
             for (int i = 0; i < 43; ++i) b.members.push_back(ZipMember::file(deepFolder(std::to_string(i)) + "x"));
         },
         SecurityCode::unsupportedUpdateArchive},
        {"many files below one deep folder count it once", [&](auto& b) { b.members = files(1000, deepFolder("a")); },
         std::string("A.app")},
        {"a listed folder implies the folders above it",
         [&](auto& b) {
             b.members = files(limit - 2, "A.app/");
             b.members.push_back(ZipMember::directory("A.app/b/c/"));
         },
         SecurityCode::unsupportedUpdateArchive},
    };
    runCases(*this, cases);
}

// uint16LE at 4 reads 0x01 then 0x02 as 0x0201, low byte first. A read throws when any byte it
// needs lies past the end: at 5 the second byte is missing, and uint32LE at 3 needs bytes 3 to 6
// of six. lastSignature gives the last match, 4 when the end-record signature appears twice, and
// nothing for three bytes or an empty string.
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
