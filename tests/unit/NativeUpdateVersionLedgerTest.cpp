/*
 * Tests NativeUpdateVersionLedger, which keeps installed versions as MAC-chained JSON lines in a
 * private state folder and keeps a keyring anchor holding the chain key, the last vouched sequence
 * and the head MAC. The fixture builds a new ledger object for every call over the same file,
 * anchor store and injectable clock, so each call has to load and verify from disk. LedgerForge
 * writes chains and anchors directly, which lets tests lay down torn tails, foreign keys,
 * oversized or malformed lines and mismatched anchors that the ledger would not write itself.
 * Results are checked by error code. After most refusals the tests also check that the file and
 * the anchor bytes are unchanged.
 */
#include "core/update/NativeUpdateVersionLedger.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/InMemorySecretStore.h"
#include "support/LedgerForge.h"
#include "support/TemporaryDirectory.h"
#include "support/TestSigningKey.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using LedgerCode = NativeUpdateLedgerError::Code;
using Kind = AuthorizedNativeUpdateTransition::Kind;
using test::digestOf;
using test::LedgerForge;

// The installer's item names.
using test::kLedgerAccount;
using test::kLedgerService;
// Fixed clock value. rollbackTo signs windows from kNow - 60 to kNow + 3600, so authorizations
// stay valid only while `now` is left at kNow.
constexpr std::int64_t kNow = 1'800'000'000;

using test::modeOf;

// A ledger in a private state folder of a temporary directory, anchored in an in-memory keyring.
class NativeUpdateVersionLedgerTest : public ::testing::Test {
protected:
    // The state folder has to exist with mode 0700 before any ledger call.
    // FileAndFolderMustBePrivateRegularAndBounded shows that group or other bits on it are refused
    // with insecureStateDirectory.
    void SetUp() override {
        fs::create_directory(state);
        fs::permissions(state, fs::perms::owner_all);
    }

    // The clock lambda reads `now` on every call rather than copying it. A test can change `now`
    // between calls on one ledger object and the next append sees the new time.
    NativeUpdateVersionLedger ledger() {
        return NativeUpdateVersionLedger(file, anchors, [this] { return now; });
    }

    // Returns the code of a NativeUpdateLedgerError thrown by action, or nullopt when action
    // returns normally. Any other exception passes through and fails the test.
    template <typename Action>
    std::optional<LedgerCode> errorOf(Action action) {
        try {
            action();
        } catch (const NativeUpdateLedgerError& error) {
            return error.code();
        }
        return std::nullopt;
    }

    // Reads the raw keyring item that the ledger itself uses and decodes it. Gives nullopt when no
    // item is stored.
    std::optional<NativeUpdateLedgerAnchor> storedAnchor() const {
        const auto bytes = secrets->item(kLedgerService, kLedgerAccount);
        if (!bytes) return std::nullopt;
        return KeychainNativeUpdateLedgerAnchorStore::decode(*bytes);
    }
    // Writes the anchor straight into the keyring, bypassing the ledger, so a test can pair any
    // file with any anchor.
    void storeAnchor(const NativeUpdateLedgerAnchor& anchor) {
        secrets->put(kLedgerService, kLedgerAccount, KeychainNativeUpdateLedgerAnchorStore::encode(anchor));
    }

    // Lays down the forged entries and an anchor vouching for the first anchorCount of them.
    std::vector<NativeUpdateLedgerEntry> lay(const std::vector<LedgerForge::Install>& installs, std::size_t anchorCount,
                                             const std::string& extraBytes = "") {
        // The entries are sealed with forge's own key. extraBytes go after the complete lines so a
        // caller can add a torn tail, and anchorFor(entries, anchorCount) vouches only for the
        // first anchorCount entries.
        auto entries = forge.chain(installs);
        LedgerForge::writeFile(file, LedgerForge::lines(entries) + extraBytes);
        storeAnchor(forge.anchorFor(entries, anchorCount));
        return entries;
    }

    std::string fileBytes() const { return LedgerForge::readFile(file); }

    // Baseline 1.0.0, then 1.1.0 (digest a) and 1.2.0 (digest b), through the ledger itself.
    void installThree() {
        // Leaves the ledger at sequence 3. The Authorize test depends on this, because every
        // transition it expects carries observedLedgerSequence 3.
        auto l = ledger();
        l.initializeBaselineIfNeeded("1.0.0");
        l.recordInstalled(l.authorize("1.1.0", digestOf('a'), std::nullopt, std::nullopt));
        l.recordInstalled(l.authorize("1.2.0", digestOf('b'), std::nullopt, std::nullopt));
    }

    // Every call uses the same default nonce unless one is given. A second rollback signed this
    // way therefore reuses a nonce that an earlier recorded rollback may already have consumed.
    EmergencyRollbackAuthorization rollbackTo(const std::string& version, const std::string& digest,
                                              const std::string& nonce = "rollback-nonce-0001") const {
        return rollbackKey.signRollback({1, version, digest, kNow - 60, kNow + 3600, nonce, "incident", ""});
    }

    test::TemporaryDirectory temp;
    const fs::path state = temp / "state";
    // The ledger file path comes from the install-path helper and sits inside `state`.
    const fs::path file = NativeUpdateInstallPaths::ledgerURL(state);
    std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
    // The store wraps the same in-memory secrets the fixture inspects, so tests can read, replace
    // or clear exactly the item the ledger anchors to.
    std::shared_ptr<KeychainNativeUpdateLedgerAnchorStore> anchors =
        std::make_shared<KeychainNativeUpdateLedgerAnchorStore>(secrets, kLedgerService, kLedgerAccount);
    std::int64_t now = kNow;
    // Forged chains only verify when the anchor carries forge's key. anchorFor provides that key,
    // and LoadingRepairs checks that a repair keeps it.
    LedgerForge forge;
    // Signs emergency rollback authorizations. Its public key is passed to authorize as the pinned
    // key.
    test::TestSigningKey rollbackKey;
};

// With no file and no anchor, status reports the default status. It writes no ledger file, but it
// does create an anchor at sequence 0 with an all-zero head of 64 characters.
TEST_F(NativeUpdateVersionLedgerTest, FreshStatusCreatesOnlyTheAnchor) {
    EXPECT_EQ(ledger().status(), NativeUpdateVersionFloorStatus{});
    EXPECT_FALSE(fs::exists(file));
    const auto anchor = storedAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->sequence, 0);
    EXPECT_EQ(anchor->headMAC, std::string(64, '0'));
    // A 32-byte key in base64 takes ceil(32 / 3) = 11 groups of 4 characters, which is 44
    // characters including padding.
    EXPECT_EQ(anchor->authenticationKeyBase64.size(), 44u);
    EXPECT_EQ(modeOf(NativeUpdateInstallPaths::ledgerLockURL(file)), 0600u);
    // The key never changes once made.
    ledger().status();
    // A second load has to find and keep the stored key rather than make a new one.
    EXPECT_EQ(storedAnchor(), anchor);
}

// The baseline line has its members in alphabetical order and an all-zero artifact digest. Its
// previous_mac is the zero head of the fresh anchor, and it is stamped with the clock value.
TEST_F(NativeUpdateVersionLedgerTest, BaselineIsOneExactLineAndIsWrittenOnce) {
    ledger().initializeBaselineIfNeeded("1.0.0");
    const std::string bytes = fileBytes();
    const auto zeros = std::string(64, '0');
    // The trailing line feed is stripped before decoding. The MAC is read from the line because
    // the test cannot compute it without the ledger's key.
    const auto entry = NativeUpdateLedgerEntry::decodeLine(bytes.substr(0, bytes.size() - 1)).value();
    EXPECT_EQ(bytes, "{\"artifact_sha256\":\"" + zeros + "\",\"mac\":\"" + entry.mac + "\",\"previous_mac\":\"" + zeros +
                         "\",\"recorded_at_unix_seconds\":1800000000,\"schema_version\":1,\"sequence\":1,"
                         "\"version\":\"1.0.0\"}\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(storedAnchor()->sequence, 1);
    EXPECT_EQ(storedAnchor()->headMAC, entry.mac);

    // A baseline already exists, so a different valid version is ignored and the bytes stay the
    // same.
    ledger().initializeBaselineIfNeeded("2.0.0");
    EXPECT_EQ(fileBytes(), bytes);
    // An invalid version is still refused even though a baseline exists, so argument checks run
    // before the existing-baseline check.
    EXPECT_EQ(errorOf([&] { ledger().initializeBaselineIfNeeded("2.0"); }), LedgerCode::invalidVersionOrDigest);

    const auto status = ledger().status();
    EXPECT_EQ(status.sequence, 1);
    EXPECT_EQ(status.currentVersion, "1.0.0");
    EXPECT_EQ(status.currentArtifactSHA256, zeros);
    EXPECT_EQ(status.highestInstalledVersion, "1.0.0");
    // The zero baseline digest counts as installed. This is why "newer with the baseline digest"
    // below fails with replayedArtifact.
    EXPECT_EQ(status.installedArtifactSHA256s, std::set<std::string>{zeros});
    EXPECT_TRUE(status.consumedRollbackNonces.empty());
}

TEST_F(NativeUpdateVersionLedgerTest, AuthorizeDecidesByHighestCurrentDigestsAndAuthorization) {
    // Before any baseline exists, authorize refuses with missingInstalledVersionBaseline instead
    // of comparing versions.
    EXPECT_EQ(errorOf([&] { ledger().authorize("1.0.0", digestOf('1'), std::nullopt, std::nullopt); }),
              LedgerCode::missingInstalledVersionBaseline);
    installThree();
    const auto key = rollbackKey.publicKeyBase64();
    const auto rollback = rollbackTo("1.1.0", digestOf('a'));
    struct Case {
        const char* name;
        std::string version;
        std::string digest;
        std::optional<EmergencyRollbackAuthorization> authorization;
        std::optional<std::string> pinned;
        std::variant<LedgerCode, AuthorizedNativeUpdateTransition> outcome;
    };
    // Expected transitions record observedLedgerSequence 3, the head at authorize time, which
    // recordInstalled later compares against the file. For a newer version a supplied rollback
    // authorization is ignored and no nonce is kept.
    const Case cases[] = {
        {"newer", "1.3.0", digestOf('c'), std::nullopt, std::nullopt,
         AuthorizedNativeUpdateTransition{"1.3.0", digestOf('c'), Kind::ordinaryUpgrade, std::nullopt, 3}},
        {"newer, authorization ignored", "1.3.0", digestOf('c'), rollback, key,
         AuthorizedNativeUpdateTransition{"1.3.0", digestOf('c'), Kind::ordinaryUpgrade, std::nullopt, 3}},
        {"newer with a recorded digest", "1.3.0", digestOf('a'), std::nullopt, std::nullopt,
         LedgerCode::replayedArtifact},
        {"newer with the baseline digest", "1.3.0", std::string(64, '0'), std::nullopt, std::nullopt,
         LedgerCode::replayedArtifact},
        {"the current version", "1.2.0", digestOf('c'), std::nullopt, std::nullopt,
         LedgerCode::downgradeOrReplayRejected},
        {"same version other build", "1.2.0+b7", digestOf('c'), std::nullopt, std::nullopt,
         LedgerCode::downgradeOrReplayRejected},
        {"older, no authorization", "1.1.0", digestOf('a'), std::nullopt, key, LedgerCode::downgradeOrReplayRejected},
        {"older, no pinned key", "1.1.0", digestOf('a'), rollback, std::nullopt, LedgerCode::invalidRollbackSignature},
        {"older, authorized", "1.1.0", digestOf('a'), rollback, key,
         AuthorizedNativeUpdateTransition{"1.1.0", digestOf('a'), Kind::emergencyRollback, "rollback-nonce-0001", 3}},
        {"older, other version named", "1.0.5", digestOf('a'), rollback, key, LedgerCode::rollbackTargetMismatch},
        {"older, other digest named", "1.1.0", digestOf('d'), rollback, key, LedgerCode::rollbackTargetMismatch},
        {"older, expired", "1.1.0", digestOf('a'),
         rollbackKey.signRollback({1, "1.1.0", digestOf('a'), kNow - 7200, kNow - 1, "rollback-nonce-0001", "x", ""}),
         key, LedgerCode::expiredOrInvalidRollbackWindow},
        {"invalid version", "1.3", digestOf('c'), std::nullopt, std::nullopt, LedgerCode::invalidVersionOrDigest},
        {"uppercase digest", "1.3.0", std::string(64, 'C'), std::nullopt, std::nullopt,
         LedgerCode::invalidVersionOrDigest},
    };
    const std::string before = fileBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto transition = ledger().authorize(c.version, c.digest, c.authorization, c.pinned);
            // When authorize returns for a case that expects an error code, this assertion fails
            // that case.
            ASSERT_TRUE(std::holds_alternative<AuthorizedNativeUpdateTransition>(c.outcome));
            EXPECT_EQ(transition, std::get<AuthorizedNativeUpdateTransition>(c.outcome));
        } catch (const NativeUpdateLedgerError& error) {
            ASSERT_TRUE(std::holds_alternative<LedgerCode>(c.outcome)) << error.localizedDescription();
            EXPECT_EQ(error.code(), std::get<LedgerCode>(c.outcome));
        }
    }
    // authorize only decides and never writes, even after the accepted cases.
    EXPECT_EQ(fileBytes(), before);
}

// A recorded rollback lowers the current version but leaves the highest installed version in
// place, so later checks still measure against 1.2.0.
TEST_F(NativeUpdateVersionLedgerTest, ARecordedRollbackKeepsTheFloorAndConsumesItsNonce) {
    installThree();
    const auto key = rollbackKey.publicKeyBase64();
    auto l = ledger();
    l.recordInstalled(l.authorize("1.1.0", digestOf('a'), rollbackTo("1.1.0", digestOf('a')), key));
    auto status = l.status();
    // Sequence 4 = baseline, two upgrades and the rollback.
    EXPECT_EQ(status.sequence, 4);
    EXPECT_EQ(status.currentVersion, "1.1.0");
    EXPECT_EQ(status.highestInstalledVersion, "1.2.0");
    EXPECT_EQ(status.consumedRollbackNonces, std::set<std::string>{"rollback-nonce-0001"});

    // Between current and highest, or the highest itself: refused with or without authorization.
    EXPECT_EQ(errorOf([&] { l.authorize("1.1.5", digestOf('e'), std::nullopt, key); }),
              LedgerCode::downgradeOrReplayRejected);
    // 1.1.5 lies above current 1.1.0 and below highest 1.2.0. It is refused with the downgrade
    // code even though its nonce is already consumed, which shows the version check runs before
    // the nonce check.
    EXPECT_EQ(errorOf([&] { l.authorize("1.1.5", digestOf('e'), rollbackTo("1.1.5", digestOf('e')), key); }),
              LedgerCode::downgradeOrReplayRejected);
    EXPECT_EQ(errorOf([&] { l.authorize("1.2.0", digestOf('e'), std::nullopt, key); }),
              LedgerCode::downgradeOrReplayRejected);
    // The same authorization again, even for an older target after another rollback.
    EXPECT_EQ(errorOf([&] { l.authorize("1.0.5", digestOf('e'), rollbackTo("1.0.5", digestOf('e')), key); }),
              LedgerCode::rollbackNonceAlreadyConsumed);
    // An ordinary upgrade must pass the highest version, not the current one.
    EXPECT_EQ(l.authorize("1.2.1", digestOf('f'), std::nullopt, std::nullopt).kind, Kind::ordinaryUpgrade);
}

// recordInstalled checks a transition again against the file as it is at call time, and does not
// trust what authorize returned earlier.
TEST_F(NativeUpdateVersionLedgerTest, RecordInstalledRechecksAndWritesNothingOnRefusal) {
    installThree();
    const auto key = rollbackKey.publicKeyBase64();
    auto l = ledger();
    const auto upgrade = l.authorize("1.3.0", digestOf('c'), std::nullopt, std::nullopt);
    const auto rollback = l.authorize("1.1.0", digestOf('a'), rollbackTo("1.1.0", digestOf('a')), key);
    // This transition claims sequence 2 while the file head is at 3.
    const auto stale = AuthorizedNativeUpdateTransition{"1.4.0", digestOf('d'), Kind::ordinaryUpgrade, std::nullopt, 2};

    struct Case {
        const char* name;
        AuthorizedNativeUpdateTransition transition;
        LedgerCode error;
    };
    auto withNonce = upgrade;
    withNonce.rollbackNonce = "rollback-nonce-0002";
    auto withoutNonce = rollback;
    withoutNonce.rollbackNonce.reset();
    auto notOlder = rollback;
    notOlder.version = "1.2.0";
    auto badVersion = upgrade;
    badVersion.version = "x";
    // Both a rollback missing its nonce and one not older than current are reported with
    // rollbackNonceAlreadyConsumed.
    const Case cases[] = {
        {"authorized at another sequence", stale, LedgerCode::concurrentLedgerChange},
        {"ordinary carrying a nonce", withNonce, LedgerCode::downgradeOrReplayRejected},
        {"rollback without a nonce", withoutNonce, LedgerCode::rollbackNonceAlreadyConsumed},
        {"rollback not older than current", notOlder, LedgerCode::rollbackNonceAlreadyConsumed},
        {"invalid version", badVersion, LedgerCode::invalidVersionOrDigest},
    };
    const std::string before = fileBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { l.recordInstalled(c.transition); }), c.error);
        EXPECT_EQ(fileBytes(), before);
    }

    // The digest is recorded meanwhile (by another ordinary upgrade): the first stays refused.
    l.recordInstalled(upgrade);
    // This transition matches head 4 but reuses digest c. recordInstalled reports that reuse as
    // downgradeOrReplayRejected, not the replayedArtifact code that authorize gives.
    auto sameDigest = AuthorizedNativeUpdateTransition{"1.5.0", digestOf('c'), Kind::ordinaryUpgrade, std::nullopt, 4};
    EXPECT_EQ(errorOf([&] { l.recordInstalled(sameDigest); }), LedgerCode::downgradeOrReplayRejected);
    // The rollback was authorized at sequence 3, which is now stale.
    EXPECT_EQ(errorOf([&] { l.recordInstalled(rollback); }), LedgerCode::concurrentLedgerChange);

    // A nonce consumed meanwhile.
    auto first = l.authorize("1.1.0", digestOf('a'), rollbackTo("1.1.0", digestOf('a')), key);
    auto second = first;
    l.recordInstalled(first);
    // second matches head 5 after first is recorded and names 1.0.0, below current 1.1.0. Only its
    // reused nonce is left to refuse it.
    second.observedLedgerSequence = 5;
    second.version = "1.0.0";
    const std::string recorded = fileBytes();
    EXPECT_EQ(errorOf([&] { l.recordInstalled(second); }), LedgerCode::rollbackNonceAlreadyConsumed);
    EXPECT_EQ(fileBytes(), recorded);
}

// Before appending, recordInstalled checks the new line as every later load would. Otherwise one
// bad line would make the whole chain fail to verify.
TEST_F(NativeUpdateVersionLedgerTest, RefusesToAppendALineEveryLaterLoadWouldReject) {
    installThree();
    auto l = ledger();
    const std::string before = fileBytes();
    // A nonce the chain does not allow (too short) would make the whole ledger unreadable.
    const AuthorizedNativeUpdateTransition shortNonce{"1.1.0", digestOf('a'), Kind::emergencyRollback, "short", 3};
    EXPECT_EQ(errorOf([&] { l.recordInstalled(shortNonce); }), LedgerCode::ledgerAuthenticationFailed);
    // So would a clock before 1970.
    now = 0;
    EXPECT_EQ(errorOf([&] { l.recordInstalled(l.authorize("1.3.0", digestOf('c'), std::nullopt, std::nullopt)); }),
              LedgerCode::ledgerAuthenticationFailed);
    now = kNow;
    // So would a line longer than any load decodes.
    const std::string longVersion = "1.3.0-" + std::string(NativeUpdateLedgerEntry::maximumLineBytes, 'a');
    EXPECT_EQ(errorOf([&] { l.recordInstalled(l.authorize(longVersion, digestOf('c'), std::nullopt, std::nullopt)); }),
              LedgerCode::invalidVersionOrDigest);
    EXPECT_EQ(fileBytes(), before);
    // None of the three refusals moved the sequence past 3.
    EXPECT_EQ(l.status().sequence, 3);
}

// Runs body in a child whose address space may grow by at most extraBytes, and tells whether the
// child finished normally: a memory bound without a clock.
[[maybe_unused]] bool finishesWithinMemory(std::size_t extraBytes, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::size_t used = 0;
        // The first field of /proc/self/statm is the total program size in pages. If the file
        // cannot be read, used stays 0 and the cap is extraBytes alone.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &used) != 1) used = 0;
            std::fclose(statm);
        }
        const rlim_t limit = used * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + extraBytes;
        const struct rlimit bound {limit, limit};
        if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(3);
        try {
            body();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    // A failed fork (-1) returns false without waiting.
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A line of the largest file the ledger reads, all of it nesting: refused without being parsed,
// whether it is a torn tail (dropped) or sits inside the chain (the ledger is refused).
TEST_F(NativeUpdateVersionLedgerTest, AnOversizedLineIsRefusedWithinABoundOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // Shadow memory reserves a large address space, so an RLIMIT_AS cap would make any body fail.
    GTEST_SKIP() << "the sanitizer's shadow memory defeats an address-space bound";
#else
    const std::vector<LedgerForge::Install> three = {{"1.0.0", digestOf('0')}, {"1.1.0", digestOf('a')},
                                                  {"1.2.0", digestOf('b')}};
    const auto entries = forge.chain(three);
    const auto valid = LedgerForge::lines(entries);
    // 8 MiB = 8,388,608 bytes, the largest file accepted.
    // FileAndFolderMustBePrivateRegularAndBounded shows 8,388,609 bytes refused.
    constexpr std::size_t kLargestFile = 8 * 1024 * 1024;
    // valid + nesting + "\n" comes to exactly kLargestFile. The second case rearranges the same
    // lines, so its size is the same.
    const std::string nesting(kLargestFile - valid.size() - 1, '[');
    struct Case {
        const char* name;
        std::size_t anchorCount;
        std::optional<LedgerCode> error;
    };
    for (const Case& c : {Case{"a torn tail after the anchor's head", 3, std::nullopt},
                          Case{"inside the chain the anchor vouches for", 2, LedgerCode::ledgerAuthenticationFailed}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.anchorCount == 3 ? valid + nesting + "\n"
                                                     : LedgerForge::lines({entries[0]}) + nesting + "\n" +
                                                           LedgerForge::lines({entries[1], entries[2]});
        ASSERT_LE(bytes.size(), kLargestFile);
        LedgerForge::writeFile(file, bytes);
        storeAnchor(forge.anchorFor(entries, c.anchorCount));
        // The child exits with 4 on the wrong code. A wrong outcome and a run past 64 MiB of extra
        // address space both make this false.
        EXPECT_TRUE(finishesWithinMemory(64 * 1024 * 1024, [&] {
            if (errorOf([&] { ledger().status(); }) != c.error) ::_exit(4);
        }));
    }
#endif
}

// A load may move the anchor forward only over lines that verify and only by one line. Unvouched
// bad or unfinished tails are cut off. Any fault inside the vouched range is refused without
// writing.
TEST_F(NativeUpdateVersionLedgerTest, LoadingRepairsOnlyWhatTheAnchorVouchesFor) {
    const std::vector<LedgerForge::Install> five = {{"1.0.0", digestOf('0')}, {"1.1.0", digestOf('a')},
                                                 {"1.2.0", digestOf('b')}, {"1.3.0", digestOf('c')},
                                                 {"1.4.0", digestOf('d')}};
    const auto entries = forge.chain(five);
    const std::string line4 = entries[3].encodedLine() + "\n";
    const std::string threeLines = LedgerForge::lines({entries.begin(), entries.begin() + 3});

    struct Case {
        const char* name;
        std::string bytes;
        std::size_t anchorCount;
        std::optional<LedgerCode> error;
        std::string bytesAfter;          // when no error
        std::int64_t anchorSequenceAfter;  // when no error
    };
    // With an anchor of 3, one extra valid line rolls forward, but five lines (two ahead) is
    // anchorDiverged. Two lines under an anchor of 3 is truncated. A bad line at position 3 is
    // inside the vouched range and fails authentication.
    const Case cases[] = {
        {"one line ahead rolls forward", threeLines + line4, 3, std::nullopt, threeLines + line4, 4},
        {"unfinished line is dropped", threeLines + line4.substr(0, 40), 3, std::nullopt, threeLines, 3},
        {"bad complete line and after are dropped", threeLines + "{\"garbage\":1}\n" + line4, 3, std::nullopt,
         threeLines, 3},
        {"line 4 of another key is dropped", threeLines + LedgerForge(Bytes(32, 1)).chain(five)[3].encodedLine() + "\n",
         3, std::nullopt, threeLines, 3},
        {"two valid lines then a bad one", LedgerForge::lines({entries[0], entries[1]}) + "{}\n", 3,
         LedgerCode::ledgerAuthenticationFailed, "", 0},
        {"only two lines", LedgerForge::lines({entries[0], entries[1]}), 3, LedgerCode::ledgerTruncated, "", 0},
        {"five lines", LedgerForge::lines(entries), 3, LedgerCode::ledgerAnchorDiverged, "", 0},
        {"empty file behind an anchor", "", 2, LedgerCode::ledgerTruncated, "", 0},
        {"empty file, empty anchor", "", 0, std::nullopt, "", 0},
        {"first line torn under an empty anchor", line4.substr(0, 10), 0, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerForge::writeFile(file, c.bytes);
        storeAnchor(forge.anchorFor(entries, c.anchorCount));
        // Kept so refusals can be compared with the anchor exactly as stored before the load.
        const auto anchorBefore = storedAnchor();
        const auto error = errorOf([&] { ledger().status(); });
        EXPECT_EQ(error, c.error);
        if (c.error) {
            // Refusals leave the file and the anchor as they were found.
            EXPECT_EQ(fileBytes(), c.bytes);
            EXPECT_EQ(storedAnchor(), anchorBefore);
        } else {
            EXPECT_EQ(fileBytes(), c.bytesAfter);
            EXPECT_EQ(storedAnchor()->sequence, c.anchorSequenceAfter);
            EXPECT_EQ(storedAnchor()->authenticationKeyBase64, forge.keyBase64());
            // A second load finds the repaired state consistent, at the same sequence.
            EXPECT_EQ(ledger().status().sequence, c.anchorSequenceAfter);
        }
    }
    // After a roll-forward the anchor names line 4's MAC.
    lay(five, 3);
    LedgerForge::writeFile(file, threeLines + line4);
    ledger().status();
    EXPECT_EQ(storedAnchor(), forge.anchorFor(entries, 4));
}

TEST_F(NativeUpdateVersionLedgerTest, AnchorAndFileStatesThatAreRefused) {
    const std::vector<LedgerForge::Install> two = {{"1.0.0", digestOf('0')}, {"1.1.0", digestOf('a')}};
    const auto entries = forge.chain(two);
    const auto anchor = forge.anchorFor(entries, 2);
    // Changes only the key, so the head and sequence still come from a chain sealed with forge's
    // key.
    auto withKey = [&](Bytes key) {
        auto changed = anchor;
        changed.authenticationKeyBase64 = LedgerForge(std::move(key)).keyBase64();
        return changed;
    };
    struct Case {
        const char* name;
        bool fileExists;
        std::optional<Bytes> anchorBytes;
        LedgerCode error;
    };
    const auto json = [](const NativeUpdateLedgerAnchor& a) { return KeychainNativeUpdateLedgerAnchorStore::encode(a); };
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    auto upper = anchor;
    upper.headMAC = std::string(64, 'A');
    auto negative = anchor;
    negative.sequence = -1;
    auto emptyWithHead = anchor;
    emptyWithHead.sequence = 0;
    // Only a 32-byte key is accepted, so 31 and 33 bytes are malformed. A well-formed 32-byte
    // foreign key passes decoding but fails verification of the chain.
    const Case cases[] = {
        {"anchor sequence 2, no file", false, json(anchor), LedgerCode::ledgerTruncated},
        {"no anchor, a file", true, std::nullopt, LedgerCode::missingLedgerAnchor},
        {"key of 31 bytes", true, json(withKey(Bytes(31, 7))), LedgerCode::invalidLedgerAnchor},
        {"key of 33 bytes", true, json(withKey(Bytes(33, 7))), LedgerCode::invalidLedgerAnchor},
        {"key not base64", true, json([&] {
             auto a = anchor;
             a.authenticationKeyBase64 = "%%%";
             return a;
         }()),
         LedgerCode::invalidLedgerAnchor},
        {"uppercase head", true, json(upper), LedgerCode::invalidLedgerAnchor},
        {"negative sequence", true, json(negative), LedgerCode::invalidLedgerAnchor},
        {"sequence 0 with a head", false, json(emptyWithHead), LedgerCode::invalidLedgerAnchor},
        {"item data not an anchor", true, text("vt_device_abc"), LedgerCode::invalidLedgerAnchor},
        {"anchor missing a member", true, text("{\"authenticationKeyBase64\":\"x\",\"sequence\":1}"),
         LedgerCode::invalidLedgerAnchor},
        {"anchor of another key", true, json(withKey(Bytes(32, 9))), LedgerCode::ledgerAuthenticationFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from neither file nor anchor, then adds what the case names.
        fs::remove(file);
        secrets->clear(kLedgerService, kLedgerAccount);
        if (c.fileExists) LedgerForge::writeFile(file, LedgerForge::lines(entries));
        if (c.anchorBytes) secrets->put(kLedgerService, kLedgerAccount, *c.anchorBytes);
        EXPECT_EQ(errorOf([&] { ledger().status(); }), c.error);
        EXPECT_EQ(fs::exists(file), c.fileExists);
        // Refusals create nothing. With a file but no anchor, no anchor is made, unlike the fresh
        // case with neither, where status creates one.
        EXPECT_EQ(secrets->item(kLedgerService, kLedgerAccount), c.anchorBytes);
    }
}

TEST_F(NativeUpdateVersionLedgerTest, KeyringFailuresAreNeverAnAbsentAnchor) {
    for (const int status : {-99103, -99102, -99104}) {
        SCOPED_TRACE(status);
        // Every keyring operation fails with this status until it is cleared.
        secrets->setFailureStatus(status);
        const auto error = test::errorOf<NativeUpdateLedgerError>([&] { ledger().status(); });
        // The error carries the keyring status, not missingLedgerAnchor, so a failing keyring is
        // never treated as an empty one.
        EXPECT_EQ(error, NativeUpdateLedgerError::keychainFailure(status));
        const auto text = error ? error->localizedDescription() : "";
        EXPECT_TRUE(text.starts_with("The native update keyring anchor failed. ")) << text;
        EXPECT_TRUE(text.ends_with(" (keyring status " + std::to_string(status) + ").")) << text;
    }
    secrets->setFailureStatus(std::nullopt);
    // No item was created while the keyring was failing.
    EXPECT_EQ(secrets->count(), 0u);
}

TEST_F(NativeUpdateVersionLedgerTest, VerifiesEveryLineOfTheChain) {
    const auto nonce = std::string("rollback-nonce-0001");
    struct Case {
        const char* name;
        std::vector<LedgerForge::Install> installs;
        bool valid;
    };
    // Rollback entries, which carry a nonce, may drop below earlier versions. An ordinary entry
    // must be above the highest version so far: 1.6.0 above a 1.5.0 rollback but below 2.0.0 is
    // invalid. A build suffix such as +b2 does not count as higher.
    const Case cases[] = {
        {"rollback entry with a lower version", {{"1.0.0", digestOf('0')}, {"2.0.0", digestOf('a')}, {"1.5.0", digestOf('b'), nonce}}, true},
        {"ordinary entry not above an earlier one", {{"1.0.0", digestOf('0')}, {"2.0.0", digestOf('a')}, {"1.5.0", digestOf('b')}}, false},
        {"ordinary entry equal to the highest", {{"1.0.0", digestOf('0')}, {"1.0.0+b2", digestOf('a')}}, false},
        {"ordinary entry above a rollback but not the highest", {{"1.0.0", digestOf('0')}, {"2.0.0", digestOf('a')}, {"1.5.0", digestOf('b'), nonce}, {"1.6.0", digestOf('c')}}, false},
        {"same nonce twice", {{"1.0.0", digestOf('0')}, {"3.0.0", digestOf('a')}, {"2.0.0", digestOf('b'), nonce}, {"1.5.0", digestOf('c'), nonce}}, false},
        {"nonce of 15 bytes", {{"1.0.0", digestOf('0')}, {"0.9.0", digestOf('a'), std::string(15, 'n')}}, false},
        {"uppercase digest", {{"1.0.0", digestOf('0')}, {"2.0.0", digestOf('A')}}, false},
        {"version that does not parse", {{"1.0.0", digestOf('0')}, {"2.0", digestOf('a')}}, false},
        {"format character in the nonce", {{"1.0.0", digestOf('0')}, {"0.9.0", digestOf('a'), "rollback-nonce\xe2\x80\x8b-01"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor vouches for every line, so a bad line cannot pass as a torn tail.
        auto entries = forge.chain({c.installs.begin(), c.installs.end() - 1});
        NativeUpdateLedgerEntry last;
        // The hand-built last line continues the forged chain: the next sequence number, with the
        // previous MAC taken from the last forged entry.
        last.sequence = static_cast<std::int64_t>(entries.size()) + 1;
        last.version = c.installs.back().version;
        last.artifactSHA256 = c.installs.back().artifactSHA256;
        last.recordedAtUnixSeconds = 1'700'000'100;
        last.previousMAC = entries.back().mac;
        last.rollbackNonce = c.installs.back().rollbackNonce;
        // A MAC over a text that cannot be built is a MAC over nothing useful.
        try {
            // resealed seals with forge's key. When it refuses the entry, digestOf('f') is written
            // as the MAC, and the chain must still be refused.
            last = forge.resealed(last);
        } catch (const NativeUpdateLedgerError&) {
            last.mac = digestOf('f');
        }
        entries.push_back(last);
        LedgerForge::writeFile(file, LedgerForge::lines(entries));
        storeAnchor(forge.anchorFor(entries, entries.size()));
        EXPECT_EQ(errorOf([&] { ledger().status(); }),
                  c.valid ? std::nullopt : std::optional(LedgerCode::ledgerAuthenticationFailed));
    }

    // The MAC text is compared exactly: the same MAC in uppercase fails.
    auto entries = forge.chain({{"1.0.0", digestOf('0')}, {"1.1.0", digestOf('a')}});
    auto shouted = entries;
    // Only the case of the MAC changes. Its hex value is the same, yet it no longer verifies.
    for (auto& c : shouted[1].mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    LedgerForge::writeFile(file, LedgerForge::lines(shouted));
    storeAnchor(forge.anchorFor(entries, 2));
    EXPECT_EQ(errorOf([&] { ledger().status(); }), LedgerCode::ledgerAuthenticationFailed);

    // Readers accept any member order and whitespace: the MAC, not the text, is authenticated.
    std::string oneLine = nlohmann::json::parse(entries[1].encodedLine()).dump(1, ' ');
    oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
    LedgerForge::writeFile(file, LedgerForge::lines({entries[0]}) + oneLine + "\n");
    EXPECT_EQ(ledger().status().sequence, 2);
}

TEST_F(NativeUpdateVersionLedgerTest, FileAndFolderMustBePrivateRegularAndBounded) {
    // One baseline line with an anchor vouching for it. Each case rewrites the file from these
    // bytes.
    const auto entries = lay({{"1.0.0", digestOf('0')}}, 1);
    const std::string bytes = fileBytes();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<LedgerCode> error;
    };
    // Mode 0644 is refused while 0400 is accepted, so the file needs no group or other bits but
    // does not need to be writable. 8,388,609 bytes is one more than the largest accepted file.
    const Case cases[] = {
        {"file mode 0644", [&] { LedgerForge::writeFile(file, bytes, 0644); }, LedgerCode::invalidLedgerFile},
        {"file mode 0400 is private", [&] { LedgerForge::writeFile(file, bytes, 0400); }, std::nullopt},
        {"file of 8,388,609 bytes",
         [&] { LedgerForge::writeFile(file, bytes + std::string(8'388'609 - bytes.size(), 'x')); },
         LedgerCode::invalidLedgerFile},
        {"file is a link",
         [&] {
             LedgerForge::writeFile(temp / "real", bytes);
             fs::remove(file);
             fs::create_symlink(temp / "real", file);
         },
         LedgerCode::invalidLedgerFile},
        {"file is a folder",
         [&] {
             fs::remove(file);
             fs::create_directory(file);
         },
         LedgerCode::invalidLedgerFile},
        {"folder mode 0750",
         [&] { fs::permissions(state, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec); },
         LedgerCode::insecureStateDirectory},
        {"folder mode 0701", [&] { fs::permissions(state, fs::perms::owner_all | fs::perms::others_exec); },
         LedgerCode::insecureStateDirectory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because one case leaves a folder where the file should be.
        fs::remove_all(file);
        fs::permissions(state, fs::perms::owner_all);
        LedgerForge::writeFile(file, bytes);
        c.arrange();
        const auto stateMode = modeOf(state);
        EXPECT_EQ(errorOf([&] { ledger().status(); }), c.error);
        // Nothing ever changes the folder's mode.
        EXPECT_EQ(modeOf(state), stateMode);
    }
    fs::remove_all(file);
    fs::permissions(state, fs::perms::owner_all);

    // A state folder that is a link is refused too.
    fs::rename(state, temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", state);
    EXPECT_EQ(errorOf([&] { ledger().status(); }), LedgerCode::insecureStateDirectory);
    // Argument errors come before the folder check.
    EXPECT_EQ(errorOf([&] { ledger().initializeBaselineIfNeeded("one"); }), LedgerCode::invalidVersionOrDigest);
    (void)entries;
}

// Missing folders on the way to the ledger are created with mode 0700, the file with 0600.
TEST_F(NativeUpdateVersionLedgerTest, CreatesAMissingStateFolderPrivately) {
    const fs::path deep = NativeUpdateInstallPaths::ledgerURL(temp / "a" / "b");
    NativeUpdateVersionLedger l(deep, anchors, [] { return kNow; });
    l.initializeBaselineIfNeeded("1.0.0");
    EXPECT_EQ(modeOf(temp / "a"), 0700u);
    EXPECT_EQ(modeOf(temp / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(deep), 0600u);
    EXPECT_EQ(l.lockURL(), NativeUpdateInstallPaths::ledgerLockURL(deep));
    // The lock file is made private again when something widened it.
    fs::permissions(l.lockURL(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    l.status();
    EXPECT_EQ(modeOf(l.lockURL()), 0600u);
}

}  // namespace
}  // namespace vintrel
