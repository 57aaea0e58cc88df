/*
 * Tests the installer's path and metadata helpers. These cover where state files live under
 * XDG_DATA_HOME, the exact name each transaction path gets, and the recognisers that parse those
 * names back. They also cover ensurePrivateDirectory's creation and refusal rules, and reading the
 * version and executable from a bundle's Info.plist. The path tests only compare computed paths
 * and touch nothing. The other tests build folders, links and plists in a TemporaryDirectory, then
 * check modes, installer error codes, or that SystemError passes through unchanged.
 */
#include "core/update/NativeUpdateInstallPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "support/FileContents.h"
#include "support/InstallerErrorOf.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

using InstallerCode = NativeUpdateInstallerError::Code;
namespace fs = std::filesystem;

using test::installerErrorOf;
using test::modeOf;

TEST(NativeUpdateInstallPathsTest, StateFilesLieUnderTheDataHome) {
    test::TemporaryDirectory folder;
    // The data home is given with a trailing "./", and the expected state folder has no such
    // segment, so the result must be normalised.
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", (folder / "data/./").string());
    const auto state = folder / "data" / "com.vintrel.host" / "NativeUpdates";
    EXPECT_EQ(NativeUpdateInstallPaths::defaultStateDirectory(), state);
    EXPECT_EQ(NativeUpdateInstallPaths::defaultLedgerURL(), state / "version-floor.jsonl");
    EXPECT_EQ(NativeUpdateInstallPaths::defaultJournalURL(), state / "install-journal.json");
    // The default paths are pure computations: no folder is created for them.
    EXPECT_FALSE(fs::exists(folder / "data")) << "computing the paths creates nothing";
}

TEST(NativeUpdateInstallPathsTest, EachNameOfTheTransactionIsTheDesignedOne) {
    using Names = NativeUpdateInstallPaths;
    using BundleRole = Names::BundleRole;
    // Fixed paths; nothing in this test touches the filesystem.
    const fs::path state = "/home/u/.local/share/com.vintrel.host/NativeUpdates";
    const fs::path applications = "/opt/Apps";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The journal temporary name is derived from the journal's stem, with a leading dot, ".tmp-"
    // and the id. For a bare file name the parent becomes ".". The ledger lock is derived from the
    // ledger path, and bundle names are hidden files in the applications folder with the role just
    // before ".app".
    const struct {
        const char* what;
        fs::path actual;
        fs::path expected;
    } cases[] = {
        {"journal", Names::journalURL(state), state / "install-journal.json"},
        {"journal temporary", Names::journalTemporaryURL(state / "install-journal.json", id),
         state / (".install-journal.tmp-" + id)},
        {"journal temporary of a bare name", Names::journalTemporaryURL("install-journal.json", id),
         fs::path(".") / (".install-journal.tmp-" + id)},
        {"ledger", Names::ledgerURL(state), state / "version-floor.jsonl"},
        {"ledger lock", Names::ledgerLockURL(state / "version-floor.jsonl"), state / ".version-floor.lock"},
        {"transaction lock", Names::transactionLockURL(state), state / ".install.lock"},
        {"extraction folder", Names::extractionDirectory(state, id), state / ("extract-" + id)},
        {"history", Names::historyDirectory(state), state / "history"},
        {"history archive", Names::historyArchiveURL(state, id, NativeUpdateInstallPhase::rolledBack),
         state / "history" / (id + "-rolled_back.json")},
        {"history side file", Names::historyArchivePartialURL(state / "history" / (id + "-committed.json")),
         state / "history" / ("." + id + "-committed.json.partial")},
        {"health markers", Names::healthDirectory(state), state / "health"},
        {"candidate", Names::transactionBundleURL(applications, id, BundleRole::candidate),
         applications / (".vintrel-update-" + id + ".candidate.app")},
        {"backup", Names::transactionBundleURL(applications, id, BundleRole::backup),
         applications / (".vintrel-update-" + id + ".backup.app")},
        {"failed", Names::transactionBundleURL(applications, id, BundleRole::failed),
         applications / (".vintrel-update-" + id + ".failed.app")},
        {"helper", Names::helperURL(applications / "VintrelHost.app"),
         applications / "VintrelHost.app/Contents/Helpers/VintrelUpdateHelper"},
        {"sealing tool", Names::codesignToolURL(applications / "VintrelHost.app"),
         applications / "VintrelHost.app/Contents/Helpers/vintrel-codesign"},
        {"executable", Names::executableURL(applications / "VintrelHost.app", "VintrelHost"),
         applications / "VintrelHost.app/Contents/MacOS/VintrelHost"},
    };
    // Each mismatch is reported with its label.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Names built by the builders must parse back to their id and role, and each name must be claimed
// by at most one recogniser.
TEST(NativeUpdateInstallPathsTest, RecognisesTheNamesATransactionLeavesBehind) {
    using Names = NativeUpdateInstallPaths;
    using BundleRole = Names::BundleRole;
    using Parsed = std::optional<Names::TransactionBundleName>;
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";

    // What the installer writes is recognised as what it is.
    for (const auto role : {BundleRole::candidate, BundleRole::backup, BundleRole::failed}) {
        // Labels failures in this loop with the role's raw value.
        SCOPED_TRACE(std::string(Names::rawValue(role)));
        const auto name = Names::transactionBundleURL("/opt", id, role).filename().string();
        EXPECT_EQ(Names::parseTransactionBundleName(name), Parsed(Names::TransactionBundleName{id, role}));
        // A bundle name is never mistaken for an extraction folder or a journal temporary.
        EXPECT_EQ(Names::extractionTransactionID(name), std::nullopt);
        EXPECT_FALSE(Names::isJournalTemporaryName(name));
    }
    EXPECT_EQ(Names::extractionTransactionID(Names::extractionDirectory("/s", id).filename().string()), id);
    EXPECT_TRUE(Names::isJournalTemporaryName(Names::journalTemporaryURL("/s/j", id).filename().string()));

    // Recognition is exact. It takes only a lowercase UUID and an exact lowercase role among
    // candidate, backup and failed. Bundle and temporary names need their leading dot, and ".app"
    // must end the name with no doubled dot. Nothing may follow the UUID of an extraction or
    // temporary name, and an empty or non-UUID id is refused.
    const struct {
        std::string name;
        Parsed bundle;
        std::optional<std::string> extraction;
        bool journalTemporary;
    } cases[] = {
        {".vintrel-update-" + id + ".backup.app", Parsed(Names::TransactionBundleName{id, BundleRole::backup}),
         std::nullopt, false},
        {".vintrel-update-" + upper + ".backup.app", std::nullopt, std::nullopt, false},
        {".vintrel-update-" + id + ".Backup.app", std::nullopt, std::nullopt, false},
        {".vintrel-update-" + id + ".staged.app", std::nullopt, std::nullopt, false},
        {".vintrel-update-" + id + ".backup.app.x", std::nullopt, std::nullopt, false},
        {".vintrel-update-" + id + ".backup", std::nullopt, std::nullopt, false},
        {".vintrel-update-" + id + "..backup.app", std::nullopt, std::nullopt, false},
        {".vintrel-update-not-a-uuid.backup.app", std::nullopt, std::nullopt, false},
        {"vintrel-update-" + id + ".backup.app", std::nullopt, std::nullopt, false},
        {".vintrel-update-.candidate.app", std::nullopt, std::nullopt, false},
        {"extract-" + id, std::nullopt, id, false},
        {"extract-" + upper, std::nullopt, std::nullopt, false},
        {"extract-" + id + "x", std::nullopt, std::nullopt, false},
        {"extract-", std::nullopt, std::nullopt, false},
        {"Extract-" + id, std::nullopt, std::nullopt, false},
        {".install-journal.tmp-" + id, std::nullopt, std::nullopt, true},
        {".install-journal.tmp-" + upper, std::nullopt, std::nullopt, false},
        {".install-journal.tmp-" + id + ".partial", std::nullopt, std::nullopt, false},
        {"install-journal.tmp-" + id, std::nullopt, std::nullopt, false},
        {"install-journal.json", std::nullopt, std::nullopt, false},
        {".install-journal.tmp-", std::nullopt, std::nullopt, false},
    };
    // Every name goes through all three recognisers, so a name accepted by the wrong one fails
    // here.
    for (const auto& c : cases) {
        EXPECT_EQ(Names::parseTransactionBundleName(c.name), c.bundle) << c.name;
        EXPECT_EQ(Names::extractionTransactionID(c.name), c.extraction) << c.name;
        EXPECT_EQ(Names::isJournalTemporaryName(c.name), c.journalTemporary) << c.name;
    }
}

// Every missing ancestor, not only the target, is created with mode 0700.
TEST(EnsurePrivateDirectoryTest, CreatesMissingFoldersPrivately) {
    test::TemporaryDirectory folder;
    const auto target = folder / "a" / "b" / "state";
    ensurePrivateDirectory(target);
    for (const auto& path : {folder / "a", folder / "a" / "b", target}) {
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(modeOf(path), 0700U) << path;
    }
}

// An existing folder owned by the caller ends at exactly 0700, whether it was looser, already
// 0700, or had no permissions at all.
TEST(EnsurePrivateDirectoryTest, TightensAnOwnFolderTo0700) {
    test::TemporaryDirectory folder;
    for (const mode_t mode : {0755, 0700, 0000, 0777}) {
        const auto target = folder / ("mode-" + std::to_string(mode));
        fs::create_directory(target);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ensurePrivateDirectory(target);
        EXPECT_EQ(modeOf(target), 0700U) << mode;
    }
}

// A link to a private folder, a dangling link and a regular file are all refused with
// invalidStateDirectory. None of them is modified or followed.
TEST(EnsurePrivateDirectoryTest, RefusesLinksFilesAndOtherOwnersWithoutChangingThem) {
    test::TemporaryDirectory folder;
    const auto privateFolder = folder / "private";
    fs::create_directory(privateFolder);
    ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
    fs::create_directory_symlink(privateFolder, folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    std::ofstream(folder / "file") << "x";
    ASSERT_EQ(::chmod((folder / "file").c_str(), 0644), 0);

    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "link"); }), InstallerCode::invalidStateDirectory);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "file"); }), InstallerCode::invalidStateDirectory);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(folder / "dangling"); }),
              InstallerCode::invalidStateDirectory);
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(modeOf(folder / "file"), 0644U);
    // The dangling link is not followed to create a folder at its target.
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << "nothing is created behind a dangling link";
}

TEST(EnsurePrivateDirectoryTest, RefusesAFolderOwnedByAnotherUser) {
    // chown to a different owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    test::TemporaryDirectory folder;
    const auto foreign = folder / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(installerErrorOf([&] { ensurePrivateDirectory(foreign); }), InstallerCode::invalidStateDirectory);
    // Refusal leaves the foreign folder's mode unchanged at 0755.
    EXPECT_EQ(modeOf(foreign), 0755U) << "a refused folder is left as it was";
}

// A regular file in the parent position makes creation fail at the system level. This surfaces as
// SystemError, not as an installer error code.
TEST(EnsurePrivateDirectoryTest, PassesOnFileSystemFailures) {
    test::TemporaryDirectory folder;
    std::ofstream(folder / "file") << "x";
    EXPECT_THROW(ensurePrivateDirectory(folder / "file" / "child"), SystemError);
}

TEST(BundleMetadataTest, ReadsVersionAndExecutableOfAHostBundle) {
    test::TemporaryDirectory folder;
    // The BundleInfo fields are identifier, version and executable name. A version with
    // pre-release and build suffixes is returned verbatim.
    test::writeInfoPlist(folder.path(), {"com.vintrel.host", "1.2.3-rc.1+build.7", "VintrelHost"});
    EXPECT_EQ(nativeBundleVersion(folder.path()), "1.2.3-rc.1+build.7");
    EXPECT_EQ(nativeExecutableURL(folder.path()), folder / "Contents" / "MacOS" / "VintrelHost");
}

// The same readers also accept a binary plist.
TEST(BundleMetadataTest, ReadsTheBinaryForm) {
    test::TemporaryDirectory folder;
    fs::create_directories(folder / "Contents");
    fs::copy_file(test::fixturesDir() / "update-install" / "Info-binary.plist",
                  folder / "Contents" / "Info.plist");
    EXPECT_EQ(nativeBundleVersion(folder.path()), "1.2.3");
    EXPECT_EQ(nativeExecutableURL(folder.path()), folder / "Contents" / "MacOS" / "VintrelHost");
}

// Both readers require the identifier to be exactly "com.vintrel.host", with the same case. Beyond
// that, the version reader alone checks for a three-part version with no "v" prefix. The
// executable reader alone requires a single path component that is not ".", ".." and holds no
// slash or backslash.
TEST(BundleMetadataTest, RefusesInvalidMetadata) {
    struct Case {
        const char* name;
        test::BundleInfo info;
        bool versionRefused;
        bool executableRefused;
    };
    const Case cases[] = {
        {"other identifier", {"com.example.other", "1.2.3", "VintrelHost"}, true, true},
        {"no identifier", {"", "1.2.3", "VintrelHost"}, true, true},
        {"identifier in another case", {"com.Vintrel.host", "1.2.3", "VintrelHost"}, true, true},
        {"two-part version", {"com.vintrel.host", "1.2", "VintrelHost"}, true, false},
        {"version with a v", {"com.vintrel.host", "v1.2.3", "VintrelHost"}, true, false},
        {"no version", {"com.vintrel.host", "", "VintrelHost"}, true, false},
        {"no executable", {"com.vintrel.host", "1.2.3", ""}, false, true},
        {"executable with a slash", {"com.vintrel.host", "1.2.3", "../VintrelHost"}, false, true},
        {"executable with a backslash", {"com.vintrel.host", "1.2.3", "a\\b"}, false, true},
        {"executable dot", {"com.vintrel.host", "1.2.3", "."}, false, true},
        {"executable dot dot", {"com.vintrel.host", "1.2.3", ".."}, false, true},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder;
        test::writeInfoPlist(folder.path(), c.info);
        // installerErrorOf gives nullopt when no installer error is thrown, which is what the
        // expectations below compare against for accepted fields.
        const auto version = installerErrorOf([&] { nativeBundleVersion(folder.path()); });
        const auto executable = installerErrorOf([&] { nativeExecutableURL(folder.path()); });
        EXPECT_EQ(version, c.versionRefused ? std::optional(InstallerCode::invalidApplicationMetadata) : std::nullopt)
            << c.name;
        EXPECT_EQ(executable,
                  c.executableRefused ? std::optional(InstallerCode::invalidApplicationMetadata) : std::nullopt)
            << c.name;
    }
}

// A missing Info.plist raises SystemError. A parseable plist whose top level is an array is
// invalidApplicationMetadata. Text that cannot be parsed as a plist passes through as SystemError.
TEST(BundleMetadataTest, ATopLevelArrayIsInvalidAndUnreadableFilesPassThrough) {
    test::TemporaryDirectory folder;
    EXPECT_THROW(nativeBundleVersion(folder.path()), SystemError) << "no Info.plist";
    fs::create_directories(folder / "Contents");
    fs::copy_file(test::fixturesDir() / "update-install" / "array-binary.plist",
                  folder / "Contents" / "Info.plist");
    EXPECT_EQ(installerErrorOf([&] { nativeBundleVersion(folder.path()); }), InstallerCode::invalidApplicationMetadata);
    std::ofstream(folder / "Contents" / "Info.plist", std::ios::trunc) << "garbage";
    EXPECT_THROW(nativeExecutableURL(folder.path()), SystemError);
}

}  // namespace
}  // namespace vintrel
