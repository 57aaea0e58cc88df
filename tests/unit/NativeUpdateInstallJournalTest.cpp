/*
 * Tests the install journal's JSON encoding and decoding, its private write and read on disk, and
 * its archiving into a history folder. Two builders make the journals used throughout:
 * sampleJournal makes an ordinary-upgrade journal with every optional member empty, and
 * rollbackJournal makes an emergency-rollback journal with every optional member set. Each test
 * encodes, writes, reads or archives them inside a TemporaryDirectory. It then checks the text,
 * the file mode, leftover temporary files, or which installer error code is thrown. Two helpers
 * support this: one writes a file with a chosen mode, and one lists journal temporary files so
 * tests can assert that none remain.
 */
#include "core/update/NativeUpdateInstallJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/InstallerErrorOf.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using InstallerCode = NativeUpdateInstallerError::Code;
namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;

// Builds an ordinary-upgrade journal with no rollback members and no last error, so its encoding
// shows how empty optionals are left out. transitionKind keeps its default, which the format test
// expects to encode as ordinaryUpgrade.
NativeUpdateInstallJournal sampleJournal() {
    NativeUpdateInstallJournal journal;
    // A lowercase UUID. The decode tests refuse uppercase, empty or path-bearing ids, so this
    // value must keep this shape.
    journal.transactionID = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d";
    journal.phase = NativeUpdateInstallPhase::backupCreated;
    journal.destinationPath = "/opt/Vintrel/VintrelHost.app";
    journal.candidatePath = "/opt/Vintrel/.VintrelHost.app.candidate";
    journal.backupPath = "/opt/Vintrel/.VintrelHost.app.backup";
    journal.baselineVersion = "1.0.0";
    journal.targetVersion = "1.1.0";
    // 64 characters, the length of a hex SHA-256 digest.
    journal.artifactSHA256 = std::string(64, 'c');
    journal.observedLedgerSequence = 4;
    journal.createdAtUnixSeconds = 1700000000;
    return journal;
}

// Sets every optional member on top of sampleJournal, so a round trip covers the rollback nonce,
// the nested authorization object and lastError.
NativeUpdateInstallJournal rollbackJournal() {
    auto journal = sampleJournal();
    journal.transitionKind = AuthorizedNativeUpdateTransition::Kind::emergencyRollback;
    journal.rollbackNonce = "nonce-0123456789abcdef";
    // The nonce matches rollbackNonce. The last value is 86 characters plus "==", 88 in all, which
    // is the Base64 length of a 64-byte Ed25519 signature.
    journal.rollbackAuthorization = EmergencyRollbackAuthorization{
        1, "1.1.0", std::string(64, 'c'), 1699990000, 1700010000, "nonce-0123456789abcdef", "bad-release",
        std::string(86, 'A') + "=="};
    journal.lastError = "The newly installed app failed its bounded launch health check.";
    return journal;
}

using test::installerErrorOf;
using test::modeOf;
using test::readText;
using test::textOf;

// Truncates and writes the text, then sets the mode with chmod so the result does not depend on
// the umask. The default 0600 is the only mode read accepts. ASSERT_EQ in a void helper returns
// from this helper only, not from the calling test.
void writeTextWithMode(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Keeps only names that NativeUpdateInstallPaths recognises as journal temporaries, so the journal
// itself and other files are not counted.
std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (Names::isJournalTemporaryName(name)) names.push_back(name);
    }
    return names;
}

// Empty optionals are omitted rather than written as null. Slashes are not escaped as "\/". There
// is no trailing newline, keys are indented by two spaces, and keys appear in ascending byte
// order.
TEST(NativeUpdateInstallJournalFormatTest, WritesSortedPrettyJsonWithoutEmptyOptionals) {
    const auto text = textOf(sampleJournal().encoded());
    EXPECT_EQ(text.find("rollback_nonce"), std::string::npos);
    EXPECT_EQ(text.find("rollback_authorization"), std::string::npos);
    EXPECT_EQ(text.find("last_error"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_NE(text.find("\"/opt/Vintrel/VintrelHost.app\""), std::string::npos) << "slashes stay unescaped";
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed";

    // Every key of a journal without optionals, in sorted order. schema_version appears even
    // though the fixture never sets it.
    const char* order[] = {"artifact_sha256", "backup_path", "baseline_version", "candidate_path",
                           "created_at_unix_seconds", "destination_path", "observed_ledger_sequence", "phase",
                           "schema_version", "target_version", "transaction_id", "transition_kind"};
    // The text opens with "{", so each found key lies past position 0. Each key must then lie
    // after the one before it, and any change in key sorting fails here.
    std::size_t previous = 0;
    for (const char* key : order) {
        const auto at = text.find(std::string("\"") + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    // Phases are written in snake_case, while transition kinds keep their camelCase spelling.
    EXPECT_NE(text.find("\"phase\": \"backup_created\""), std::string::npos);
    EXPECT_NE(text.find("\"transition_kind\": \"ordinaryUpgrade\""), std::string::npos);
}

TEST(NativeUpdateInstallJournalFormatTest, RollbackMembersAreWrittenAndReadBack) {
    const auto journal = rollbackJournal();
    const auto text = textOf(journal.encoded());
    for (const char* member : {"\"rollback_nonce\"", "\"rollback_authorization\"", "\"last_error\"",
                               "\"ed25519_signature_base64\"", "\"reason_code\"", "\"transition_kind\": "
                               "\"emergencyRollback\""}) {
        EXPECT_NE(text.find(member), std::string::npos) << member;
    }
    // Decoding the encoding gives back an equal journal, both with every optional set and with
    // none set.
    EXPECT_EQ(NativeUpdateInstallJournal::decode(journal.encoded()), journal);
    EXPECT_EQ(NativeUpdateInstallJournal::decode(sampleJournal().encoded()), sampleJournal());
}

// The decoder accepts compact JSON in any key order. It ignores unknown members such as
// future_member and treats a null last_error as absent.
TEST(NativeUpdateInstallJournalFormatTest, DecodingToleratesLayoutAndUnknownMembers) {
    const std::string text =
        R"({"transition_kind":"ordinaryUpgrade","schema_version":1,"transaction_id":"0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d","phase":"committed",)"
        R"( "destination_path":"/a","candidate_path":"/b","backup_path":"/c","baseline_version":"1.0.0",)"
        R"( "target_version":"1.1.0","artifact_sha256":"d","observed_ledger_sequence":0,)"
        R"( "created_at_unix_seconds":5,"future_member":[1,2],"last_error":null})";
    const auto journal = NativeUpdateInstallJournal::decode(Bytes(text.begin(), text.end()));
    EXPECT_EQ(journal.phase, NativeUpdateInstallPhase::committed);
    EXPECT_EQ(journal.createdAtUnixSeconds, 5);
    EXPECT_FALSE(journal.lastError.has_value());
}

TEST(NativeUpdateInstallJournalFormatTest, RefusesMissingMistypedOrUnknownValues) {
    // Starts from a valid rollback journal so the optional members can also be broken.
    const auto valid = nlohmann::json::parse(textOf(rollbackJournal().encoded()));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // The transaction id must be exactly a lowercase UUID. The phase and kind must be raw values
    // from their lists, so the camelCase "backupCreated" is refused. The sequence must be an
    // integer that fits a signed 64-bit value, and 9223372036854775808 is 2^63, one past the
    // maximum.
    const Case cases[] = {
        {"missing transaction id", [](auto& j) { j.erase("transaction_id"); }},
        {"transaction id with a path", [](auto& j) { j["transaction_id"] = "../../escaped"; }},
        {"transaction id in uppercase", [](auto& j) { j["transaction_id"] = "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"; }},
        {"transaction id with a path after a uuid",
         [](auto& j) { j["transaction_id"] = "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d/../../x"; }},
        {"transaction id empty", [](auto& j) { j["transaction_id"] = ""; }},
        {"missing created at", [](auto& j) { j.erase("created_at_unix_seconds"); }},
        {"phase outside the list", [](auto& j) { j["phase"] = "backupCreated"; }},
        {"kind outside the list", [](auto& j) { j["transition_kind"] = "downgrade"; }},
        {"schema as text", [](auto& j) { j["schema_version"] = "1"; }},
        {"sequence as fraction", [](auto& j) { j["observed_ledger_sequence"] = 1.5; }},
        {"sequence too large", [](auto& j) { j["observed_ledger_sequence"] = 9223372036854775808ULL; }},
        {"path as number", [](auto& j) { j["backup_path"] = 3; }},
        {"nonce as number", [](auto& j) { j["rollback_nonce"] = 3; }},
        {"authorization missing a member", [](auto& j) { j["rollback_authorization"].erase("nonce"); }},
        {"authorization as text", [](auto& j) { j["rollback_authorization"] = "x"; }},
        {"an array", [](auto& j) { j = nlohmann::json::array({j}); }},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy of the valid journal, so the cases stay independent.
        auto changed = valid;
        c.change(changed);
        const auto text = changed.dump();
        // Every malformed variant must surface as invalidJournal, not as a parser or type
        // exception.
        EXPECT_EQ(installerErrorOf([&] { NativeUpdateInstallJournal::decode(Bytes(text.begin(), text.end())); }),
                  InstallerCode::invalidJournal)
            << c.name;
    }
    // The first 100 bytes of a valid encoding, like a file cut short mid-write. Unparseable JSON
    // must also map to invalidJournal.
    const std::string torn = textOf(sampleJournal().encoded()).substr(0, 100);
    EXPECT_EQ(installerErrorOf([&] { NativeUpdateInstallJournal::decode(Bytes(torn.begin(), torn.end())); }),
              InstallerCode::invalidJournal);
}

// write produces a 0600 file whose bytes equal encoded(), and read returns an equal journal. A
// second write replaces the existing journal.
TEST(NativeUpdateInstallJournalFileTest, WriteThenReadKeepsTheJournalPrivate) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    auto journal = sampleJournal();
    journal.write(url);
    EXPECT_EQ(modeOf(url), 0600U);
    EXPECT_EQ(readText(url), textOf(journal.encoded()));
    EXPECT_EQ(NativeUpdateInstallJournal::read(url), journal);

    journal.phase = NativeUpdateInstallPhase::candidateInstalled;
    journal.lastError = "retry";
    journal.write(url);
    EXPECT_EQ(NativeUpdateInstallJournal::read(url), journal);
    // Even after overwriting an existing journal, no journal temporary file may remain beside it.
    EXPECT_TRUE(temporaryFilesIn(folder.path()).empty());
}

TEST(NativeUpdateInstallJournalFileTest, AFailedRenameLeavesNoTemporaryFile) {
    // A non-empty folder where the journal belongs makes rename(2) fail even for root.
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    fs::create_directory(url);
    std::ofstream(url / "keep") << "x";
    // The failure surfaces as journalPersistenceFailed. The temporary file is removed and the
    // folder's contents are untouched.
    EXPECT_EQ(installerErrorOf([&] { sampleJournal().write(url); }), InstallerCode::journalPersistenceFailed);
    EXPECT_TRUE(temporaryFilesIn(folder.path()).empty());
    EXPECT_TRUE(fs::exists(url / "keep"));
}

TEST(NativeUpdateInstallJournalFileTest, AMissingFolderFailsPersistence) {
    test::TemporaryDirectory folder;
    // Writing into a folder that does not exist reports journalPersistenceFailed, not a
    // SystemError.
    EXPECT_EQ(installerErrorOf([&] { sampleJournal().write(Names::journalURL(folder / "absent")); }),
              InstallerCode::journalPersistenceFailed);
}

// Linux file names are bytes: one that is not UTF-8 cannot be journaled, and says so in the
// installer's own terms, leaving nothing behind.
TEST(NativeUpdateInstallJournalFileTest, APathThatIsNotUtf8FailsPersistence) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    // Each of the three path fields is checked in turn, with the other fields kept valid.
    for (auto field : {&NativeUpdateInstallJournal::destinationPath, &NativeUpdateInstallJournal::candidatePath,
                       &NativeUpdateInstallJournal::backupPath}) {
        auto journal = sampleJournal();
        journal.*field = "/home/ana/Programme/Vintrel \xE4 Host.app";  // Latin-1, not UTF-8
        // Encoding alone already refuses the path, so write fails before anything reaches disk;
        // the final is_empty check confirms this.
        EXPECT_EQ(installerErrorOf([&] { (void)journal.encoded(); }), InstallerCode::journalPersistenceFailed);
        EXPECT_EQ(installerErrorOf([&] { journal.write(url); }), InstallerCode::journalPersistenceFailed);
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// read accepts only a regular, non-empty, owner-only file of at most 1 MiB that holds a valid
// journal. Each case builds one violation of these rules in a fresh folder.
TEST(NativeUpdateInstallJournalFileTest, ReadRefusesFilesThatAreNotPrivateJournals) {
    test::TemporaryDirectory folder;
    const auto valid = textOf(sampleJournal().encoded());
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // The oversize case pads valid JSON with spaces to 1048577 bytes, one over 1048576, so only
    // the size rule can reject it. The link case points at a valid 0600 journal, so only the link
    // itself is refused. "{}" parses but lacks every required member.
    const Case cases[] = {
        {"empty", [](const fs::path& p) { writeTextWithMode(p, ""); }},
        {"one byte over 1 MiB",
         [&](const fs::path& p) { writeTextWithMode(p, valid + std::string(1048577 - valid.size(), ' ')); }},
        {"group readable", [&](const fs::path& p) { writeTextWithMode(p, valid, 0640); }},
        {"other readable", [&](const fs::path& p) { writeTextWithMode(p, valid, 0604); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a valid journal",
         [&](const fs::path& p) {
             writeTextWithMode(p.parent_path() / "real.json", valid);
             fs::create_symlink(p.parent_path() / "real.json", p);
         }},
        {"a fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"not a journal", [](const fs::path& p) { writeTextWithMode(p, "{}"); }},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so one case's leftovers cannot affect the next.
        test::TemporaryDirectory caseFolder;
        const auto url = Names::journalURL(caseFolder);
        c.make(url);
        EXPECT_EQ(installerErrorOf([&] { NativeUpdateInstallJournal::read(url); }), InstallerCode::invalidJournal)
            << c.name;
    }
}

TEST(NativeUpdateInstallJournalFileTest, ReadRefusesAnotherUsersJournal) {
    // chown to a different owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    writeTextWithMode(url, textOf(sampleJournal().encoded()));
    // The mode stays 0600 and the contents stay valid, so ownership is the only thing that
    // differs.
    ASSERT_EQ(::chown(url.c_str(), 65534, 65534), 0);
    EXPECT_EQ(installerErrorOf([&] { NativeUpdateInstallJournal::read(url); }), InstallerCode::invalidJournal);
}

// The size limit is inclusive: a file padded with newlines to exactly 1048576 bytes is still read.
// Trailing whitespace does not disturb parsing.
TEST(NativeUpdateInstallJournalFileTest, ReadsAJournalOfExactlyOneMebibyte) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    const auto valid = textOf(sampleJournal().encoded());
    writeTextWithMode(url, valid + std::string(1048576 - valid.size(), '\n'));
    EXPECT_EQ(fs::file_size(url), 1048576U);
    EXPECT_EQ(NativeUpdateInstallJournal::read(url), sampleJournal());
}

// A missing journal raises SystemError carrying ENOENT, not invalidJournal, so "no journal" stays
// distinguishable from "bad journal".
TEST(NativeUpdateInstallJournalFileTest, AMissingJournalIsASystemError) {
    test::TemporaryDirectory folder;
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { NativeUpdateInstallJournal::read(Names::journalURL(folder)); }),
              ENOENT);
}

// Archiving copies the journal's exact bytes to history/<id>-<phase>.json with mode 0600, creates
// history with mode 0700, and removes the journal. A stale ".partial" side file is replaced.
TEST(NativeUpdateInstallJournalArchiveTest, ArchivesIntoHistoryWholeAndRemovesTheJournal) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    auto journal = sampleJournal();
    journal.phase = NativeUpdateInstallPhase::committed;
    journal.write(url);
    const auto written = readText(url);
    // What a run stopped while archiving left beside the archive's name is written anew.
    const auto name = journal.transactionID + "-committed.json";
    const auto partial = Names::historyDirectory(folder) / ("." + name + ".partial");
    fs::create_directories(Names::historyDirectory(folder));
    // A truncated JSON fragment, like what an interrupted archive leaves.
    std::ofstream(partial) << "{\"phase\": \"comm";

    journal.archiveAndRemove(url, folder.path());
    const auto archive = Names::historyDirectory(folder) / name;
    EXPECT_FALSE(fs::exists(url));
    EXPECT_EQ(readText(archive), written);
    EXPECT_EQ(modeOf(archive), 0600U);
    EXPECT_EQ(modeOf(Names::historyDirectory(folder)), 0700U);
    EXPECT_FALSE(fs::exists(partial));
}

// A second archive of the same transaction and phase leaves the existing copy as it was, yet still
// removes the journal.
TEST(NativeUpdateInstallJournalArchiveTest, ArchivingTwiceKeepsTheFirstCopy) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    auto journal = sampleJournal();
    journal.phase = NativeUpdateInstallPhase::rolledBack;
    journal.write(url);
    const auto first = readText(url);
    journal.archiveAndRemove(url, folder.path());

    // The rewritten journal differs from the first one, so comparing the archive with first shows
    // which copy survived.
    journal.lastError = "second attempt";
    journal.write(url);
    journal.archiveAndRemove(url, folder.path());
    EXPECT_FALSE(fs::exists(url));
    EXPECT_EQ(readText(Names::historyDirectory(folder) / (journal.transactionID + "-rolled_back.json")), first);
}

// Archiving fails without removing the journal in two cases. When history is a regular file, it
// fails with invalidStateDirectory. When the journal is no longer owner-only, it fails with
// invalidJournal and copies nothing into history.
TEST(NativeUpdateInstallJournalArchiveTest, AFailedArchiveKeepsTheJournal) {
    test::TemporaryDirectory folder;
    const auto url = Names::journalURL(folder);
    sampleJournal().write(url);
    std::ofstream(Names::historyDirectory(folder)) << "not a folder";
    EXPECT_EQ(installerErrorOf([&] { sampleJournal().archiveAndRemove(url, folder.path()); }),
              InstallerCode::invalidStateDirectory);
    EXPECT_TRUE(fs::exists(url));

    // Restores a real history folder so that only the journal's mode causes the second failure.
    fs::remove(Names::historyDirectory(folder));
    fs::create_directories(Names::historyDirectory(folder));
    ASSERT_EQ(::chmod(url.c_str(), 0644), 0);  // no longer private: never copied
    EXPECT_EQ(installerErrorOf([&] { sampleJournal().archiveAndRemove(url, folder.path()); }),
              InstallerCode::invalidJournal);
    EXPECT_TRUE(fs::exists(url));
    EXPECT_TRUE(fs::is_empty(Names::historyDirectory(folder)));
}

}  // namespace
}  // namespace vintrel
