#include "core/update/DittoNativeUpdateArchiveExtractor.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "core/update/NativeUpdateFileTree.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/ErrorCodeOf.h"
#include "support/OrdinaryUser.h"
#include "support/ScriptedCommandRunner.h"
#include "support/SealedBundleFixture.h"
#include "support/TemporaryDirectory.h"
#include "support/ZipArchiveBuilder.h"

namespace vintrel {
namespace {

using SecurityCode = NativeUpdateSecurityError::Code;
using test::ZipArchiveBuilder;
using test::ZipMember;
namespace fs = std::filesystem;

// Creates any missing parent folders, then writes the text in binary mode, replacing an existing
// file's content.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Whether the destination is as the extractor was given it: an empty private folder.
::testing::AssertionResult leftAsGiven(const fs::path& destination) {
    std::error_code error;
    // symlink_status makes a link at the destination count as gone instead of being followed.
    if (!fs::is_directory(fs::symlink_status(destination, error))) return ::testing::AssertionFailure() << "gone";
    // An error while listing also counts as not empty.
    if (!fs::is_empty(destination, error) || error) return ::testing::AssertionFailure() << "not empty";
    // The mode must still be exactly 0700: extraction may neither widen it nor keep a special bit
    // on it.
    if (fs::status(destination).permissions() != fs::perms(0700))
        return ::testing::AssertionFailure() << "mode changed";
    return ::testing::AssertionSuccess();
}

class ArchiveExtraction : public ::testing::Test {
public:
    // Tests also call this between cases. create_directory does nothing when the folder exists,
    // but the mode is always reset to 0700.
    void SetUp() override {
        fs::create_directory(destination);
        fs::permissions(destination, fs::perms(0700));
    }

    // Zips folder/<name> with the system's zip, keeping links as links.
    fs::path zipFolder(const std::string& name) {
        const auto archive = folder / "update.zip";
        // The paths go to sh as the positional parameters $1 to $3 instead of being pasted into
        // the script, so spaces or quotes in the temporary path cannot break the command.
        // --symlinks records links as links.
        const auto result = SystemNativeUpdateCommandRunner().run(
            "/bin/sh", {"-c", "cd \"$1\" && zip -qr --symlinks \"$2\" \"$3\"", "sh", (folder / "source").string(),
                        archive.string(), name});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return archive;
    }

    // An empty private destination again, as the extractor is to be given it.
    void resetDestination() {
        // Removes whatever an extraction left, then recreates the empty 0700 folder.
        fs::remove_all(destination);
        SetUp();
    }
    const fs::path& destinationPath() const { return destination; }

    // Uses a fresh extractor with the real runner. Returns the code of the
    // NativeUpdateSecurityError thrown, or nullopt when extraction succeeds.
    std::optional<SecurityCode> extractCode(const fs::path& archive) {
        const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
        return test::errorCodeOf<NativeUpdateSecurityError>(
            [&] { extractor.extractVerifiedShape(archive, destination); });
    }

    test::TemporaryDirectory folder;
    // Initialized from folder, so folder must stay declared before it.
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
    // The execute bit given before zipping survives extraction.
    EXPECT_NE(fs::status(bundle / "Contents/MacOS/VintrelHost").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ArchiveExtraction, ALinkRecordedByZipIsRefusedBeforeExtraction) {
    writeFile(folder / "source/VintrelHost.app/Contents/Info.plist", "<plist/>");
    // zip --symlinks records this link to /etc/passwd as a link. It is refused before anything is
    // written, so the destination stays empty.
    fs::create_symlink("/etc/passwd", folder / "source/VintrelHost.app/Contents/passwd");
    EXPECT_EQ(extractCode(zipFolder("VintrelHost.app")), SecurityCode::archiveContainsLinkOrSpecialFile);
    EXPECT_TRUE(leftAsGiven(destination));
}

// Every file and folder under root, as relative paths.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> paths;
    // lexically_relative yields names such as VintrelHost.app/Contents. A set ignores listing
    // order, and the iterator does not descend through links.
    for (const auto& item : fs::recursive_directory_iterator(root)) paths.insert(item.path().lexically_relative(root));
    return paths;
}

std::string attributesField(std::uint32_t mode) {
    // libarchive's own extra field: version, then the Unix mode of the member.
    const std::uint32_t attributes = mode << 16;
    return test::zipExtraField(
        0x6c78, std::string("\x05\x14\x03", 3) +
                    std::string{static_cast<char>(attributes & 0xFF), static_cast<char>((attributes >> 8) & 0xFF),
                                static_cast<char>((attributes >> 16) & 0xFF), static_cast<char>(attributes >> 24)});
}

std::string unicodePathField(const std::string& name) {
    // Puts this name, after a fixed prefix, into an extra field. The crafted cases use it to give
    // a member a second name that differs from its header name.
    return test::zipExtraField(0x7075, std::string("\x01\0\0\0\0", 5) + name);
}

// The baseline archive has two explicit folders. Resources/ is implied only by its file's name,
// yet the final check of the crafted-archive test shows it created.
ZipArchiveBuilder genuineBundle() {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::directory("VintrelHost.app/"), ZipMember::directory("VintrelHost.app/Contents/"),
                       ZipMember::file("VintrelHost.app/Contents/Info.plist", "<plist/>"),
                       ZipMember::file("VintrelHost.app/Contents/Resources/data", std::string(5000, 'd'))};
    return builder;
}

// Archives made the ways the archiver reads more, or otherwise, than the directory the pre-check
// approves: each is refused before anything is written, and the destination is left as given.
TEST_F(ArchiveExtraction, CraftedArchivesAreRefusedAndTheDestinationLeftEmpty) {
    struct Case {
        std::string name;
        std::function<void(ZipArchiveBuilder&)> craft;
        SecurityCode expected;
    };
    const std::vector<Case> cases{
        {"a long comment makes the archiver stream through unnamed records",
         [](auto& b) {
             // A 20,000-byte comment plus 50 members written as unlisted records. These records
             // carry real names, but the central directory does not list them.
             b.comment = std::string(20000, 'c');
             for (int i = 0; i < 50; ++i)
                 b.unlistedMembers.push_back(ZipMember::file("VintrelHost.app/extra" + std::to_string(i), "x"));
         },
         SecurityCode::unsupportedUpdateArchive},
        {"a second directory names Evil.plist instead of Info.plist",
         [](auto& b) {
             b.members = {ZipMember::file("VintrelHost.app/Contents/Info.plist", "<plist/>")};
             // The local records and a second directory disagree on the name of the Contents file.
             b.secondDirectory = {ZipMember::file("VintrelHost.app/Contents/Evil.plist", "<plist/>")};
         },
         SecurityCode::invalidUpdateArchive},
        {"a ZIP64 locator before the end record", [](auto& b) { b.zip64Locator = true; },
         SecurityCode::unsupportedUpdateArchive},
        {"a Unicode path renames a member onto Info.plist",
         [](auto& b) {
             auto renamed = ZipMember::file("VintrelHost.app/Contents/Other.plist", "<evil/>");
             // The Unicode name sits in both the local and the central extra field, so a reader
             // that honours it would write this member over Info.plist.
             renamed.centralExtra = renamed.localExtra = unicodePathField("VintrelHost.app/Contents/Info.plist");
             b.members.push_back(renamed);
         },
         SecurityCode::unsupportedUpdateArchive},
        {"a Unicode path with a colon and a backslash",
         [](auto& b) { b.members.back().localExtra = unicodePathField("VintrelHost.app/a:b\\c"); },
         SecurityCode::unsupportedUpdateArchive},
        {"local attributes turn a regular file into a link",
         [](auto& b) {
             auto link = ZipMember::file("VintrelHost.app/passwd", "/etc/passwd");
             // The central record still describes a regular file. Only the local attributes field
             // says link.
             link.localExtra = attributesField(0120777);
             b.members.push_back(link);
         },
         SecurityCode::unsupportedUpdateArchive},
        {"the same, recorded as made on another host",
         [](auto& b) {
             auto link = ZipMember::file("VintrelHost.app/passwd", "/etc/passwd");
             // As above, but the central external attributes also carry the link mode, under a
             // made-by value the case calls another host.
             link.versionMadeBy = 0x0014;
             link.externalAttributes = 0120777u << 16;
             link.localExtra = attributesField(0120777);
             b.members.push_back(link);
         },
         SecurityCode::unsupportedUpdateArchive},
    };
    // Each case starts from a fresh destination, and a freshly crafted archive overwrites
    // update.zip.
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        SetUp();
        auto builder = genuineBundle();
        testCase.craft(builder);
        const auto archive = builder.write(folder / "update.zip");
        // A snapshot of the whole temporary folder, so a refusal that wrote anything beside the
        // destination also fails the case.
        const auto outside = treeOf(folder.path());
        EXPECT_EQ(extractCode(archive), testCase.expected) << testCase.name;
        EXPECT_TRUE(leftAsGiven(destination)) << testCase.name;
        EXPECT_EQ(treeOf(folder.path()), outside) << testCase.name;
    }

    // After all the refusals, the uncrafted archive must still extract to exactly its members.
    // That shows each refusal came from the crafting.
    fs::remove_all(destination);
    SetUp();
    const auto bundle = [&] {
        const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
        return extractor.extractVerifiedShape(genuineBundle().write(folder / "update.zip"), destination);
    }();
    // Resources appears although only its file was a member: the folder it implies is created.
    EXPECT_EQ(
        treeOf(destination),
        (std::set<std::string>{"VintrelHost.app", "VintrelHost.app/Contents", "VintrelHost.app/Contents/Info.plist",
                               "VintrelHost.app/Contents/Resources", "VintrelHost.app/Contents/Resources/data"}));
    EXPECT_EQ(fs::file_size(bundle / "Contents/Resources/data"), 5000u);
}

// One tree the stand-in archiver leaves behind and the tree check's answer: nothing when it holds,
// else the cause the refusal names after the fixed text.
struct TreeCase {
    std::string name;
    std::function<void()> extraction;
    // nullopt means the tree must pass. Otherwise the text must follow the fixed prefix in the
    // description.
    std::optional<std::string> cause;
};

// Runs each case through a stand-in archiver that leaves its tree: the refusal is extraction failed,
// names the item and the rule, and leaves the destination as it was given.
void expectTreeAnswers(ArchiveExtraction& fixture, const fs::path& archive, const std::vector<TreeCase>& cases) {
    // The fixed prefix of every tree refusal's description.
    const std::string base = "Linux could not extract the verified update ZIP: ";
    for (const auto& testCase : cases) {
        fixture.resetDestination();
        auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call&) {
            testCase.extraction();
            return NativeUpdateCommandResult{0, ""};
        });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        const auto destination = fixture.destinationPath();
        const auto error =
            test::errorOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); });
        if (!testCase.cause) {
            // gtest streams the message only on failure, so error-> runs only when an error is
            // present.
            EXPECT_FALSE(error.has_value()) << testCase.name << ": " << error->localizedDescription();
            continue;
        }
        // An ASSERT here returns from expectTreeAnswers, which skips the remaining cases.
        ASSERT_TRUE(error.has_value()) << testCase.name;
        EXPECT_EQ(error->code(), SecurityCode::archiveExtractionFailed) << testCase.name;
        EXPECT_EQ(error->localizedDescription(), base + *testCase.cause) << testCase.name;
        EXPECT_TRUE(leftAsGiven(destination)) << testCase.name;
    }
}

// An archiver that writes anything but the approved members, whatever the reason, fails the
// extraction: the tree on disk is checked for names, kinds and sizes, special bits and write bits
// beyond the owner's, and folders the owner cannot enter.
TEST_F(ArchiveExtraction, ATreeOtherThanTheApprovedListIsExtractionFailed) {
    const auto archive = genuineBundle().write(folder / "update.zip");
    const auto contents = destination / "VintrelHost.app/Contents";
    // Writes exactly the approved files. writeFile creates their folders along the way.
    const auto genuine = [&] {
        writeFile(contents / "Info.plist", "<plist/>");
        writeFile(contents / "Resources/data", std::string(5000, 'd'));
    };
    // The genuine tree, then change.
    const auto then = [&](std::function<void()> change) {
        // genuine is captured by reference and change by copy, because change is a parameter of
        // then and the returned lambda runs after then has returned.
        return [&genuine, change] {
            genuine();
            change();
        };
    };
    // An ASSERT inside this lambda leaves only the lambda, not the test.
    const auto withBits = [&](const fs::path& item, mode_t mode) {
        genuine();
        ASSERT_EQ(::chmod(item.c_str(), mode), 0);
    };
    const std::string plist = "VintrelHost.app/Contents/Info.plist";
    const std::string resources = "VintrelHost.app/Contents/Resources";
    // Each cause names the item and the first rule it breaks. For example, 04644 and 02644 carry
    // special bits, 0664 and 0757 give write to others than the owner, and a folder at 0600 lacks
    // its owner's execute bit, so it can be listed but not entered.
    const std::vector<TreeCase> cases{
        {"exactly the approved tree", genuine, std::nullopt},
        {"an extra file", then([&] { writeFile(contents / "Evil.plist", "x"); }),
         "VintrelHost.app/Contents/Evil.plist was not approved"},
        {"an extra empty folder", then([&] { fs::create_directory(contents / "Plugins"); }),
         "VintrelHost.app/Contents/Plugins was not approved"},
        {"an extra file beside the bundle", then([&] { writeFile(destination / "__MACOSX/x", "x"); }),
         "__MACOSX was not approved"},
        {"a missing file", then([&] { fs::remove(contents / "Info.plist"); }), plist + " is missing"},
        {"a larger file", then([&] { writeFile(contents / "Info.plist", "<plist></plist>"); }),
         plist + " is not of its approved size"},
        {"a folder where a file was approved", then([&] {
             fs::remove(contents / "Info.plist");
             fs::create_directory(contents / "Info.plist");
         }),
         plist + " is a folder where a file was approved"},
        {"a file where a folder was approved", then([&] {
             fs::remove_all(contents / "Resources");
             writeFile(contents / "Resources", "");
         }),
         resources + " is a file where a folder was approved"},
        {"a set-user-ID file", [&] { withBits(contents / "Info.plist", 04644); },
         plist + " has a set-user-ID, set-group-ID or sticky bit"},
        {"a set-group-ID file", [&] { withBits(contents / "Info.plist", 02644); },
         plist + " has a set-user-ID, set-group-ID or sticky bit"},
        {"a set-group-ID folder", [&] { withBits(contents / "Resources", 02755); },
         resources + " has a set-user-ID, set-group-ID or sticky bit"},
        {"a sticky folder", [&] { withBits(contents, 01755); },
         "VintrelHost.app/Contents has a set-user-ID, set-group-ID or sticky bit"},
        {"a group-writable file", [&] { withBits(contents / "Info.plist", 0664); },
         plist + " is writable by others than its owner"},
        {"a world-writable folder", [&] { withBits(contents / "Resources", 0757); },
         resources + " is writable by others than its owner"},
        {"a folder its owner may read but not enter", [&] { withBits(contents / "Resources", 0600); },
         resources + " is a folder its owner may not list and enter"},
    };
    expectTreeAnswers(*this, archive, cases);
}

// Items given to another user or group after extraction are refused as the owner's own would be.
// Only root can give an item away.
TEST_F(ArchiveExtraction, ItemsOfAnotherUserOrGroupAreExtractionFailed) {
    // Only root can give an item away, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give an item to another user or group";
    const auto archive = genuineBundle().write(folder / "update.zip");
    const auto contents = destination / "VintrelHost.app/Contents";
    // Builds the approved tree, then gives one item a new owner or group. lchown changes a link
    // itself, not its target.
    const auto givenTo = [&](const fs::path& item, uid_t owner, gid_t group) {
        writeFile(contents / "Info.plist", "<plist/>");
        writeFile(contents / "Resources/data", std::string(5000, 'd'));
        ASSERT_EQ(::lchown(item.c_str(), owner, group), 0);
    };
    // An id of -1, cast to the id type, makes lchown leave that id unchanged, so each case changes
    // only the user or only the group.
    const auto same = static_cast<uid_t>(-1);
    const auto sameGroup = static_cast<gid_t>(-1);
    const std::vector<TreeCase> cases{
        {"a file of another user", [&] { givenTo(contents / "Info.plist", 1234, sameGroup); },
         "VintrelHost.app/Contents/Info.plist belongs to another user"},
        {"a folder of another user", [&] { givenTo(contents / "Resources", 1234, sameGroup); },
         "VintrelHost.app/Contents/Resources belongs to another user"},
        {"a file of another group", [&] { givenTo(contents / "Info.plist", same, 1234); },
         "VintrelHost.app/Contents/Info.plist belongs to another group"},
        {"a folder of another group", [&] { givenTo(contents / "Resources", same, 1234); },
         "VintrelHost.app/Contents/Resources belongs to another group"},
    };
    expectTreeAnswers(*this, archive, cases);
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
        // Erases everything after "--", which drops the archiver and its arguments.
        arguments.erase(archiver + 1, arguments.end());
        fs::create_directories(target.parent_path());
        arguments.insert(arguments.end(), {"/bin/sh", "-c", "head -c 60000 /dev/zero > \"$1\"", "sh", target.string()});
        const auto result = SystemNativeUpdateCommandRunner().run(call.executable, arguments);
        // Measured after the run: 5000 means the cap stopped the write at data's approved 5000
        // bytes, the largest approved size.
        written = fs::file_size(target);
        return result;
    });
    const DittoNativeUpdateArchiveExtractor extractor(runner);
    EXPECT_EQ(
        test::errorCodeOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); }),
        SecurityCode::archiveExtractionFailed);
    EXPECT_EQ(written, 5000u);
    EXPECT_TRUE(leftAsGiven(destination));
}

TEST_F(ArchiveExtraction, AnArchiverFailureIsExtractionFailed) {
    ZipArchiveBuilder builder;
    auto broken = ZipMember::file("VintrelHost.app/x", "not deflate data");
    // The member is marked deflate-compressed but holds plain text, so the real archiver fails on
    // it.
    broken.method = 8;
    builder.members = {broken};
    EXPECT_EQ(extractCode(builder.write(folder / "update.zip")), SecurityCode::archiveExtractionFailed);
}

TEST_F(ArchiveExtraction, ArchivePathAndDestinationRules) {
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::file("VintrelHost.app/x", "x")};
    const auto archive = builder.write(folder / "update.zip");
    // The same ZIP bytes under a .tar name are refused, and so is a link to the genuine archive.
    builder.write(folder / "update.tar");
    fs::create_symlink(archive, folder / "link.zip");
    EXPECT_EQ(extractCode(folder / "update.tar"), SecurityCode::invalidUpdateArchive);
    EXPECT_EQ(extractCode(folder / "link.zip"), SecurityCode::invalidUpdateArchive);

    // A destination that others can read, or that is not empty, is refused.
    fs::permissions(destination, fs::perms(0755));
    EXPECT_EQ(extractCode(archive), SecurityCode::invalidUpdateArchive);
    fs::permissions(destination, fs::perms(0700));
    writeFile(destination / ".hidden", "");
    EXPECT_EQ(extractCode(archive), SecurityCode::invalidUpdateArchive);
    fs::remove(destination / ".hidden");

    // An upper-case .ZIP name is accepted.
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
        std::optional<SecurityCode> expected;
    };
    const auto bundle = destination / "VintrelHost.app";
    // Writes only the member x. Its folder comes from writeFile.
    const auto approved = [&] { writeFile(bundle / "x", "xyz"); };
    const std::vector<Case> cases{
        {"the bundle", approved, std::nullopt},
        {"with resource forks nobody approved",
         [&] {
             approved();
             fs::create_directory(destination / "__MACOSX");
         },
         SecurityCode::archiveExtractionFailed},
        {"another name", [&] { writeFile(destination / "Other.app/x", "xyz"); }, SecurityCode::archiveExtractionFailed},
        {"two bundles",
         [&] {
             approved();
             fs::create_directory(destination / "Other.app");
         },
         SecurityCode::archiveExtractionFailed},
        {"a plain file",
         [&] {
             approved();
             writeFile(destination / "readme", "");
         },
         SecurityCode::archiveExtractionFailed},
        {"a linked bundle",
         [&] {
             fs::create_directory(folder / "real.app");
             // The bundle's place is taken by a link to a folder outside the destination, which is
             // refused as a link, not as a wrong tree.
             fs::create_directory_symlink(folder / "real.app", bundle);
         },
         SecurityCode::archiveContainsLinkOrSpecialFile},
        {"nothing", [] {}, SecurityCode::archiveExtractionFailed},
    };
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        // The linked-bundle case creates real.app, so it is removed before every case.
        fs::remove_all(folder / "real.app");
        fs::create_directory(destination);
        fs::permissions(destination, fs::perms(0700));
        auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call&) {
            testCase.extraction();
            return NativeUpdateCommandResult{0, ""};
        });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        EXPECT_EQ(test::errorCodeOf<NativeUpdateSecurityError>(
                      [&] { EXPECT_EQ(extractor.extractVerifiedShape(archive, destination), bundle); }),
                  testCase.expected)
            << testCase.name;
        // Every case, passing or refused, runs exactly one command.
        ASSERT_EQ(runner->calls().size(), 1u);
        EXPECT_EQ(runner->calls()[0].executable, fs::path("/usr/bin/prlimit"));
        // --fsize=3 is the 3 bytes of xyz, the largest approved file. The shell fixes umask 022
        // and LC_ALL=C.UTF-8, then execs bsdtar. bsdtar restores neither owners nor permissions
        // from the archive and extracts into the destination.
        EXPECT_EQ(runner->calls()[0].arguments,
                  (std::vector<std::string>{"--fsize=3", "--", "/bin/sh", "-c",
                                            "umask 022 && LC_ALL=C.UTF-8 && export LC_ALL && exec \"$@\"", "sh",
                                            "/usr/bin/bsdtar", "-x", "--no-same-owner", "--no-same-permissions", "-f",
                                            archive.string(), "-C", destination.string()}));
    }
}

// Makes this thread meet file modes as an ordinary user does, root included, by lowering the
// capabilities that override them; restored at the end of the scope. Programs it starts get theirs
// back, so an archiver still runs with the full powers of the test's user.
class OrdinaryFileAccess {
public:
    // A failure to lower them fails the test: the checks would otherwise run with root's powers.
    OrdinaryFileAccess() {
        // Version 3 of the interface uses two data structs, both filled here and kept for the
        // restore.
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            ADD_FAILURE() << "could not read this thread's capabilities: " << std::strerror(errno);
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set loses the two capabilities. The permitted set is kept, which lets
        // the destructor's capset raise them again. Both numbers are below 32, so they fall in the
        // first struct.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        if (!lowered_) ADD_FAILURE() << "could not lower this thread's capabilities: " << std::strerror(errno);
    }
    ~OrdinaryFileAccess() {
        // Restores only when lowering succeeded. After a failure, the saved set may not even have
        // been read.
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }
    OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
    OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;

private:
    // A pid of 0 addresses the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// The process's file-creation mask, set for a scope so that expected modes are known.
class FileCreationMask {
public:
    // umask returns the mask it replaced, which the destructor puts back. The mask applies to the
    // whole process.
    explicit FileCreationMask(mode_t mask) : saved_(::umask(mask)) {}
    ~FileCreationMask() { ::umask(saved_); }
    FileCreationMask(const FileCreationMask&) = delete;
    FileCreationMask& operator=(const FileCreationMask&) = delete;

private:
    mode_t saved_;
};

// A default access control list on a folder (what setfacl -d -m u::rwx,g::---,o::--- sets, as some
// hardened homes have), for a scope: everything made in the folder inherits it.
class InheritedDefaultAcl {
public:
    // False when the file system keeps no such lists.
    static bool set(const fs::path& folder) {
        std::string list;
        // Appends a 32-bit value, least significant byte first.
        const auto add32 = [&list](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8) list += static_cast<char>((value >> shift) & 0xFF);
        };
        const auto entry = [&](std::uint16_t tag, std::uint16_t permissions) {
            // Each entry is one word holding the tag in its low 16 bits and the permissions above
            // them, followed by a second fixed word.
            add32(tag | (std::uint32_t{permissions} << 16));
            add32(0xFFFFFFFF);
        };
        add32(2);         // the list format's version
        entry(0x01, 07);  // the owner: rwx
        entry(0x04, 0);   // the group: nothing
        entry(0x20, 0);   // others: nothing
        // Flags 0 create or replace the list. Any failure of setxattr returns false.
        return ::setxattr(folder.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0;
    }
    // Only removes the list at the end of the scope. set must already have put it on the folder.
    explicit InheritedDefaultAcl(fs::path folder) : folder_(std::move(folder)) {}
    ~InheritedDefaultAcl() { ::removexattr(folder_.c_str(), "system.posix_acl_default"); }
    InheritedDefaultAcl(const InheritedDefaultAcl&) = delete;
    InheritedDefaultAcl& operator=(const InheritedDefaultAcl&) = delete;

private:
    fs::path folder_;
};

// The process's LC_ALL, set for a scope; the archiver inherits the environment.
class LocaleEnvironment {
public:
    explicit LocaleEnvironment(const char* locale) {
        // Copied into a string, because the pointer getenv returns may not stay valid after
        // setenv.
        if (const char* before = std::getenv("LC_ALL")) saved_ = before;
        // With nullptr, LC_ALL is left as it is, but the destructor still puts back the saved
        // value or unsets it.
        if (locale) ::setenv("LC_ALL", locale, 1);
    }
    ~LocaleEnvironment() {
        if (saved_) {
            ::setenv("LC_ALL", saved_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    std::optional<std::string> saved_;
};

ZipMember utf8Named(ZipMember member) {
    member.flags = 0x0800;  // the name is UTF-8, as zip flags it
    return member;
}

// Info-ZIP's Unix owner field (0x7875): version 1, then a 4-byte user and group id.
std::string ownerField(std::uint32_t id) {
    // The loop writes the id, the group's size byte, then the id again, so ownerField(1234) makes
    // user and group both 1234.
    std::string data("\x01\x04", 2);
    for (int i = 0; i < 2; ++i) {
        for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>((id >> shift) & 0xFF);
        if (i == 0) data += '\x04';
    }
    return test::zipExtraField(0x7875, data);
}

ZipMember withMode(ZipMember member, std::uint32_t mode, std::optional<std::uint32_t> owner = std::nullopt) {
    // The low 16 bits of the external attributes are kept, and the mode goes above them. 0104755,
    // for instance, is a set-user-ID executable file.
    member.externalAttributes = (mode << 16) | (member.externalAttributes & 0xFFFF);
    // The owner field goes into both the local and the central extra field.
    if (owner) member.localExtra = member.centralExtra = ownerField(*owner);
    return member;
}

// Every item under root with its permission bits (special bits included), and whether each is
// owned by this process's effective user.
std::map<std::string, std::pair<unsigned, bool>> modesOf(const fs::path& root) {
    std::map<std::string, std::pair<unsigned, bool>> modes;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(item.path().c_str(), &status);
        // 07777 keeps the special and permission bits and drops the file type.
        modes[item.path().lexically_relative(root)] = {status.st_mode & 07777u, status.st_uid == ::geteuid()};
    }
    return modes;
}

// Crafted archives through the real archiver: nothing extracted keeps an archive's owner (0x7875 run
// as root sets it unless told not to) or its set-user-ID, set-group-ID or sticky bit; modes are the
// archive's without group and other write bits, so executables stay executable; too many implied
// folders are refused before anything is written. The checks and the clean-up run as an ordinary
// user would meet them.
TEST_F(ArchiveExtraction, CraftedOwnersModesAndBoundsThroughTheArchiver) {
    // Held for the whole test, so the mode each case expects is fixed.
    const FileCreationMask mask(022);
    const std::uint32_t stranger = 1234;
    struct Case {
        std::string name;
        std::vector<ZipMember> members;
        std::optional<SecurityCode> expected;
        std::map<std::string, std::pair<unsigned, bool>> modes;  // when extracted
    };
    const auto bundle = ZipMember::directory("VintrelHost.app/");
    std::vector<ZipMember> deep;
    // "VintrelHost.app/0/" is 18 characters. Adding "a/" until the name reaches 1000 characters
    // adds 491 folders, so 43 such names imply about 43 × 492, or 21,000, folders.
    for (int i = 0; i < 43; ++i) {
        std::string name = "VintrelHost.app/" + std::to_string(i) + "/";
        while (name.size() < 1000) name += "a/";
        deep.push_back(ZipMember::file(name + "x", "x"));
    }
    // The expected modes: 0104755 becomes 0755, 041777 becomes 0755 and 0102644 becomes 0644, each
    // owned by this user. 0600 and 0750 are kept as they are.
    const std::vector<Case> cases{
        {"a set-user-ID executable owned by another user",
         {bundle, withMode(ZipMember::file("VintrelHost.app/tool", "#!"), 0104755, stranger)},
         std::nullopt,
         {{"VintrelHost.app", {0755, true}}, {"VintrelHost.app/tool", {0755, true}}}},
        {"a set-group-ID file and a sticky world-writable folder of another user",
         {withMode(bundle, 041777, stranger),
          withMode(ZipMember::file("VintrelHost.app/data", "d"), 0102644, stranger)},
         std::nullopt,
         {{"VintrelHost.app", {0755, true}}, {"VintrelHost.app/data", {0644, true}}}},
        {"private and executable modes are kept",
         {bundle, withMode(ZipMember::file("VintrelHost.app/key", "k"), 0100600),
          withMode(ZipMember::file("VintrelHost.app/run", "r"), 0100750)},
         std::nullopt,
         {{"VintrelHost.app", {0755, true}},
          {"VintrelHost.app/key", {0600, true}},
          {"VintrelHost.app/run", {0750, true}}}},
        {"43 names implying about 21,000 folders", deep, SecurityCode::unsupportedUpdateArchive, {}},
    };
    for (const auto& testCase : cases) {
        fs::remove_all(destination);
        SetUp();
        ZipArchiveBuilder builder;
        builder.members = testCase.members;
        const auto archive = builder.write(folder / "update.zip");
        {
            // Only the extraction runs with lowered capabilities. A root test run meets the modes
            // as an ordinary user would, then gets its powers back for the clean-up checks below.
            const OrdinaryFileAccess ordinary;
            EXPECT_EQ(extractCode(archive), testCase.expected) << testCase.name;
        }
        if (testCase.expected) {
            EXPECT_TRUE(leftAsGiven(destination)) << testCase.name;
        } else {
            EXPECT_EQ(modesOf(destination), testCase.modes) << testCase.name;
        }
    }
}

// Folders an archive gives a mode its owner cannot list and enter are refused with one answer,
// whether root (who could read them) or an ordinary user (who cannot) extracts, and removed.
TEST_F(ArchiveExtraction, UnreadableFoldersGiveOneAnswerToRootAndToAnOrdinaryUser) {
    const std::string cause =
        "Linux could not extract the verified update ZIP: VintrelHost.app/Contents is a "
        "folder its owner may not list and enter";
    // Each mode lacks the owner's read or execute bit: 0 lacks both, 0100 and 0300 cannot be
    // listed, and 0600 cannot be entered.
    for (const std::uint32_t mode : {0u, 0100u, 0300u, 0600u}) {
        ZipArchiveBuilder builder;
        builder.members = {ZipMember::directory("VintrelHost.app/"),
                           withMode(ZipMember::directory("VintrelHost.app/Contents/"), 040000 | mode),
                           ZipMember::file("VintrelHost.app/Contents/Info.plist", "<plist/>")};
        const auto archive = builder.write(folder / "update.zip");
        for (const bool ordinary : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode
                                            << (ordinary ? " as an ordinary user" : " with this user's powers"));
            resetDestination();
            const DittoNativeUpdateArchiveExtractor extractor(std::make_shared<SystemNativeUpdateCommandRunner>());
            std::optional<NativeUpdateSecurityError> error;
            {
                // An optional, so the capabilities are lowered only in the ordinary pass and only
                // around the extraction.
                std::optional<OrdinaryFileAccess> access;
                if (ordinary) access.emplace();
                error = test::errorOf<NativeUpdateSecurityError>(
                    [&] { extractor.extractVerifiedShape(archive, destination); });
            }
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->code(), SecurityCode::archiveExtractionFailed);
            EXPECT_EQ(error->localizedDescription(), cause);
            // The folder must be gone even when the extracting user could not enter it.
            EXPECT_TRUE(leftAsGiven(destination));
        }
    }
}

// What lands on disk depends on the archive alone: under every umask, the archive's modes without
// group and other write bits, executables executable, implied folders 0755.
TEST_F(ArchiveExtraction, ModesDependOnTheArchiveAloneWhateverTheUmask) {
    ZipArchiveBuilder builder;
    builder.members = {withMode(ZipMember::directory("VintrelHost.app/"), 040777),
                       withMode(ZipMember::file("VintrelHost.app/shared", "s"), 0100666),
                       withMode(ZipMember::file("VintrelHost.app/tool", "t"), 0100777),
                       withMode(ZipMember::file("VintrelHost.app/run", "r"), 0100750),
                       withMode(ZipMember::file("VintrelHost.app/key", "k"), 0100600),
                       withMode(ZipMember::file("VintrelHost.app/Resources/data", "d"), 0100644)};
    const auto archive = builder.write(folder / "update.zip");
    // From the archive: the 040777 folder and the 0777 file become 0755, 0666 becomes 0644, and
    // 0750 and 0600 are kept. Resources is implied, so it gets 0755.
    const std::map<std::string, std::pair<unsigned, bool>> expected{{"VintrelHost.app", {0755, true}},
                                                                    {"VintrelHost.app/shared", {0644, true}},
                                                                    {"VintrelHost.app/tool", {0755, true}},
                                                                    {"VintrelHost.app/run", {0750, true}},
                                                                    {"VintrelHost.app/key", {0600, true}},
                                                                    {"VintrelHost.app/Resources", {0755, true}},
                                                                    {"VintrelHost.app/Resources/data", {0644, true}}};
    for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << umask);
        resetDestination();
        // Set after the reset, so its destructor restores the mask at the end of each pass.
        const FileCreationMask mask(umask);
        EXPECT_EQ(extractCode(archive), std::nullopt);
        EXPECT_EQ(modesOf(destination), expected);
    }
}

// A genuine sealed release (its seal records every mode) extracts to a bundle that passes the
// release check under every umask of the process that updates, and below a folder whose default
// access control list would give everything made in it the owner's bits alone.
TEST_F(ArchiveExtraction, AGenuineSealedReleaseIsAcceptedWhateverTheUmaskOrInheritedAcl) {
    {
        // The bundle is built under 022, so the modes its seal records do not depend on the umask
        // each pass sets.
        const FileCreationMask mask(022);
        test::SealedBundleFixture::makeBundle(folder / "source/VintrelHost.app");
    }
    const auto archive = zipFolder("VintrelHost.app");
    // A default ACL on the destination's parent is inherited by each destination resetDestination
    // creates later. When the file system refuses the list, the passes run without it.
    const bool acls = InheritedDefaultAcl::set(folder.path());
    std::optional<InheritedDefaultAcl> defaultAcl;
    if (acls) defaultAcl.emplace(folder.path());
    for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << umask << (acls ? " under a default ACL" : ""));
        resetDestination();
        const FileCreationMask mask(umask);
        const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        const SystemNativeAppReleaseVerifier verifier(runner, test::SealedBundleFixture::codesignTool());
        std::string failure;
        try {
            const auto bundle = extractor.extractVerifiedShape(archive, destination);
            // The release check takes the bundle, the version and the release identity. Any
            // Error's description is kept, so the expectation shows why the check failed.
            verifier.verify(bundle, "1.2.3", test::SealedBundleFixture::releaseIdentity());
        } catch (const Error& error) {
            failure = error.localizedDescription();
        }
        EXPECT_EQ(failure, "");
    }
}

// A destination that inherited a set-group-ID bit passes none on: the release is extracted and no
// item under it is set-group-ID.
TEST_F(ArchiveExtraction, ASetGroupIdDestinationPassesNothingOn) {
    // A destination whose mode includes 02000, the set-group-ID bit.
    ASSERT_EQ(::chmod(destination.c_str(), 02700), 0);
    const auto archive = genuineBundle().write(folder / "update.zip");
    EXPECT_EQ(extractCode(archive), std::nullopt);
    for (const auto& [path, mode] : modesOf(destination)) {
        EXPECT_EQ(mode.first & 07000u, 0u) << path;
    }
    // The destination itself ends at 0700: its set-group-ID bit does not survive extraction.
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0700));
}

// A failed archiver run names its cause: the archiver's first line, plain and bounded, or its status.
TEST_F(ArchiveExtraction, AFailedArchiverRunNamesItsCause) {
    const auto archive = genuineBundle().write(folder / "update.zip");
    const std::string base = "Linux could not extract the verified update ZIP";
    struct Case {
        std::string name;
        NativeUpdateCommandResult result;
        std::string description;
    };
    // The archiver's first non-empty line becomes the cause. In the last case, the escape byte is
    // dropped and the line is cut to 300 characters, 5 for "a[31m" plus 295 'b'. With no output,
    // the cause is the archiver's path and exit status.
    const std::vector<Case> cases{
        {"out of space",
         {1,
          "\nVintrelHost.app/Contents/Info.plist: Write failed: No space left on device\n"
          "bsdtar: Error exit delayed from previous errors.\n"},
         base + ": VintrelHost.app/Contents/Info.plist: Write failed: No space left on device"},
        {"silent", {2, ""}, base + ": /usr/bin/bsdtar ended with status 2"},
        {"control characters and a very long line",
         {1, "a\x1b[31m" + std::string(1000, 'b')},
         base + ": a[31m" + std::string(295, 'b')},
    };
    for (const auto& testCase : cases) {
        auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call&) {
            writeFile(destination / "VintrelHost.app/partial", "p");
            return testCase.result;
        });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        const auto error =
            test::errorOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); });
        ASSERT_TRUE(error.has_value()) << testCase.name;
        EXPECT_EQ(error->code(), SecurityCode::archiveExtractionFailed) << testCase.name;
        EXPECT_EQ(error->localizedDescription(), testCase.description) << testCase.name;
        EXPECT_TRUE(leftAsGiven(destination)) << testCase.name;
    }
}

// The real archiver on a full file system (a 64 KiB tmpfs mounted over the destination in a mount
// namespace of its own): the description says the space ran out.
TEST_F(ArchiveExtraction, OutOfSpaceDuringExtractionIsNamed) {
    // Probes whether a private mount namespace can be made. Without one, the test is skipped.
    if (SystemNativeUpdateCommandRunner().run("/usr/bin/unshare", {"-m", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no mount namespace for a small file system here";
    }
    ZipArchiveBuilder builder;
    builder.members = {ZipMember::file("VintrelHost.app/Contents/big", std::string(200000, 'x'))};
    const auto archive = builder.write(folder / "update.zip");
    auto runner = std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call& call) {
        // Runs the extractor's command in a private mount namespace. A 64 KiB tmpfs is mounted
        // over the destination, then shift drops the destination argument and exec runs the
        // original command with its arguments, so the 200,000-byte member cannot fit.
        std::vector<std::string> arguments{"-m",
                                           "--propagation",
                                           "private",
                                           "/bin/sh",
                                           "-c",
                                           "mount -t tmpfs -o size=64k,mode=0700 none \"$1\" && shift && exec \"$@\"",
                                           "sh",
                                           destination.string(),
                                           call.executable.string()};
        arguments.insert(arguments.end(), call.arguments.begin(), call.arguments.end());
        return SystemNativeUpdateCommandRunner().run("/usr/bin/unshare", arguments);
    });
    const DittoNativeUpdateArchiveExtractor extractor(runner);
    const auto error =
        test::errorOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SecurityCode::archiveExtractionFailed);
    // Only the system's out-of-space phrase is required somewhere in the description.
    EXPECT_NE(error->localizedDescription().find("No space left on device"), std::string::npos)
        << error->localizedDescription();
}

// Through the real archiver, whatever the surroundings: a default access control list above the
// destination, a locale in which no UTF-8 name can be written, or both. An archive installs with
// its own modes and names; an archive whose names the archiver would rewrite, or a case-insensitive
// file system would merge, is refused before the archiver runs, naming the members.
TEST_F(ArchiveExtraction, UnpackingDependsOnTheArchiveAloneWhateverTheSurroundings) {
    // Probes ACL support, then removes the list at once. Cases that want it set it themselves.
    if (!InheritedDefaultAcl::set(folder.path())) GTEST_SKIP() << "this file system keeps no access control lists";
    ::removexattr(folder.path().c_str(), "system.posix_acl_default");
    struct Surroundings {
        std::string name;
        bool defaultAcl;
        const char* locale;
    };
    const std::vector<Surroundings> surroundings{{"as they are", false, nullptr},
                                                 {"a default ACL on the destination's parent", true, nullptr},
                                                 {"LC_ALL=C", false, "C"},
                                                 {"LC_ALL=POSIX and a default ACL", true, "POSIX"}};
    // The same word with é as one code point and as e followed by a combining accent.
    const std::string composed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    const auto bundle = withMode(ZipMember::directory("VintrelHost.app/"), 040755);
    const auto file = [](const std::string& name) {
        return utf8Named(withMode(ZipMember::file("VintrelHost.app/" + name, "x"), 0100644));
    };
    // The fixed text before the two colliding members, named in archive order.
    const std::string collide = "The update ZIP contains duplicate or case-colliding member paths: VintrelHost.app/";
    struct Case {
        std::string name;
        std::vector<ZipMember> members;
        std::optional<std::string> refusal;  // else installed with these modes:
        std::map<std::string, std::pair<unsigned, bool>> modes;
    };
    // The refusals: a name not in NFC form, and pairs the extractor treats as one name. These are
    // ß and ss, final and medial sigma, the fi ligature and FI, the Kelvin sign and k, and the
    // composed and decomposed forms of café.
    const std::vector<Case> cases{
        {"modes and a composed UTF-8 name",
         {bundle, utf8Named(withMode(ZipMember::file("VintrelHost.app/Resources/" + composed, "c"), 0100644)),
          withMode(ZipMember::file("VintrelHost.app/tool", "t"), 0100755),
          withMode(ZipMember::file("VintrelHost.app/key", "k"), 0100600)},
         std::nullopt,
         {{"VintrelHost.app", {0755, true}},
          {"VintrelHost.app/Resources", {0755, true}},
          {"VintrelHost.app/Resources/" + composed, {0644, true}},
          {"VintrelHost.app/tool", {0755, true}},
          {"VintrelHost.app/key", {0600, true}}}},
        {"a decomposed name",
         {bundle, file(decomposed)},
         "The update ZIP contains an invalid member path: VintrelHost.app/" + decomposed +
             " is not in composed Unicode form (NFC)",
         {}},
        {"sharp s and ss",
         {bundle, file("Stra\u00dfe"), file("strasse")},
         collide + "Stra\u00dfe and VintrelHost.app/strasse",
         {}},
        {"final and medial sigma",
         {bundle, file("\u03c2"), file("\u03c3")},
         collide + "\u03c2 and VintrelHost.app/\u03c3",
         {}},
        {"the fi ligature and fi", {bundle, file("\ufb01"), file("FI")}, collide + "\ufb01 and VintrelHost.app/FI", {}},
        {"the Kelvin sign and k", {bundle, file("k"), file("\u212a")}, collide + "k and VintrelHost.app/\u212a", {}},
        {"composed and decomposed",
         {bundle, file(composed), file(decomposed)},
         collide + composed + " and VintrelHost.app/" + decomposed,
         {}},
    };
    for (const auto& around : surroundings) {
        for (const auto& testCase : cases) {
            SCOPED_TRACE(testCase.name + ", " + around.name);
            // The list goes on the destination's parent before the reset, so the new destination
            // inherits it.
            std::optional<InheritedDefaultAcl> acl;
            if (around.defaultAcl) {
                ASSERT_TRUE(InheritedDefaultAcl::set(folder.path()));
                acl.emplace(folder.path());
            }
            resetDestination();
            ZipArchiveBuilder builder;
            builder.members = testCase.members;
            const auto archive = builder.write(folder / "update.zip");
            // Passes each call to the real runner, while the recorded calls show whether the
            // archiver ran.
            const auto runner =
                std::make_shared<test::ScriptedCommandRunner>([](const test::ScriptedCommandRunner::Call& call) {
                    return SystemNativeUpdateCommandRunner().run(call.executable, call.arguments);
                });
            const DittoNativeUpdateArchiveExtractor extractor(runner);
            // Set around the extraction only and restored at the end of each case. The launcher's
            // own LC_ALL=C.UTF-8 overrides it for the archiver.
            const LocaleEnvironment locale(around.locale);
            const auto error =
                test::errorOf<NativeUpdateSecurityError>([&] { extractor.extractVerifiedShape(archive, destination); });
            if (testCase.refusal) {
                // A missing error prints as "installed", so a wrongly accepted archive shows in
                // the failure message.
                EXPECT_EQ(error ? error->localizedDescription() : "installed", *testCase.refusal);
                // Each refusal must come from the check before extraction: no command may have
                // run.
                EXPECT_TRUE(runner->calls().empty()) << "the archiver ran";
                EXPECT_TRUE(leftAsGiven(destination));
            } else {
                EXPECT_EQ(error ? error->localizedDescription() : "installed", "installed");
                EXPECT_EQ(modesOf(destination), testCase.modes);
            }
        }
    }
}

// The tree check judges files and folders by mode, never by whether it could read them: root and
// an ordinary user (its half in a child that dropped to that user, on the tree given to it) get one
// answer about the same tree.
TEST_F(ArchiveExtraction, UnreadableItemsGiveRootAndAnOrdinaryUserOneTreeAnswer) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the same check as an ordinary user";
    // Opens the temporary folder to other users for the ordinary-user half of the check.
    fs::permissions(folder.path(), fs::perms(0755));
    const std::string contents = "VintrelHost.app/Contents";
    // The approved list gives the bundle name and, for each entry, its path, whether it is a
    // folder and its size. The trailing 8 equals the largest entry's size, the 8 bytes of
    // <plist/>.
    const DittoNativeUpdateArchiveExtractor::ApprovedArchive approved{"VintrelHost.app",
                                                                      {{"VintrelHost.app", true, 0},
                                                                       {contents + "/Info.plist", false, 8},
                                                                       {contents + "/Resources", true, 0},
                                                                       {contents + "/Resources/data", false, 4}},
                                                                      8};
    writeFile(destination / contents / "Info.plist", "<plist/>");
    writeFile(destination / contents / "Resources/data", "data");
    const auto answer = [&] {
        try {
            // nullopt from treeDifference reads as "matches". A thrown Error's description counts
            // as the answer too.
            return DittoNativeUpdateArchiveExtractor::treeDifference(destination, approved).value_or("matches");
        } catch (const Error& error) {
            return error.localizedDescription();
        }
    };
    // Each case gives an item, the mode to put on it and the answer expected. 0200, 0000 and 0311
    // deny the owner read on a file, and 0300 and 0600 deny it list or enter on a folder.
    const std::vector<test::ModeCase> cases{
        {contents, fs::perms(0755), "matches"},
        {contents + "/Info.plist", fs::perms(0200), contents + "/Info.plist is a file its owner may not read"},
        {contents + "/Info.plist", fs::perms(0000), contents + "/Info.plist is a file its owner may not read"},
        {contents + "/Resources/data", fs::perms(0311), contents + "/Resources/data is a file its owner may not read"},
        {contents + "/Resources", fs::perms(0300),
         contents + "/Resources is a folder its owner may not list and enter"},
        {contents + "/Resources", fs::perms(0600),
         contents + "/Resources is a folder its owner may not list and enter"},
    };
    EXPECT_EQ(test::answersWithModes(destination, cases, answer), test::expectedAlike(cases));
}

// A destination whose path is long enough that the deepest members' full paths pass the system's
// path limit (4,096 bytes): the archive installs, and a refusal leaves nothing behind.
TEST_F(ArchiveExtraction, NoPathLengthLeavesAnythingBehind) {
    auto deep = folder.path();
    // 14 levels of 250-character names add about 3,500 bytes to the temporary folder's path. The
    // member adds 15 + 9 × 101 = 924 more, which the assertion below confirms passes 4,096.
    for (int level = 0; level < 14; ++level) deep /= std::string(250, 'd');
    fs::create_directories(deep);
    const auto longDestination = deep / "extract";
    fs::create_directory(longDestination);
    fs::permissions(longDestination, fs::perms(0700));
    std::string member = "VintrelHost.app";
    for (int level = 0; level < 9; ++level) member += "/" + std::string(100, 'n');
    ASSERT_GT(longDestination.string().size() + member.size(), 4096u);
    ZipArchiveBuilder approved;
    approved.members = {ZipMember::file(member + "/x", "x")};
    ZipArchiveBuilder more = approved;
    more.members.push_back(ZipMember::file(member + "/unapproved", "u"));
    const auto archive = approved.write(folder / "update.zip");
    const auto moreArchive = more.write(folder / "more.zip");

    struct Case {
        std::string name;
        fs::path archiverReads;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"the approved members", archive, "installed"},
        // The refusal names the item in its first 300 bytes.
        {"an archiver that writes one more deep file", moreArchive,
         "Linux could not extract the verified update ZIP: " + (member + "/unapproved").substr(0, 300) +
             " was not approved"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto runner =
            std::make_shared<test::ScriptedCommandRunner>([&](const test::ScriptedCommandRunner::Call& call) {
                auto arguments = call.arguments;
                std::replace(arguments.begin(), arguments.end(), archive.string(), testCase.archiverReads.string());
                return SystemNativeUpdateCommandRunner().run(call.executable, arguments);
            });
        const DittoNativeUpdateArchiveExtractor extractor(runner);
        std::string outcome = "installed";
        try {
            extractor.extractVerifiedShape(archive, longDestination);
        } catch (const Error& error) {
            outcome = error.localizedDescription();
        }
        EXPECT_EQ(outcome, testCase.expected);
        // Success leaves the bundle in the destination, and a refusal leaves it empty.
        EXPECT_EQ(fs::is_empty(longDestination), outcome != "installed");
        // Empties the destination so that the next case starts as given.
        for (const auto& item : fs::directory_iterator(longDestination)) removeTree(item.path());
    }
}

}  // namespace
}  // namespace vintrel
