/*
 * Tests KeychainNativeUpdateLedgerAnchorStore against a real libsecret keyring. Fixture tests on a
 * test keyring check the exact JSON the store writes and that a NativeUpdateVersionLedger's anchor
 * carries across ledger instances. Other tests run a separate tool process on a private session
 * bus and expect it to print a keychain failure line when the keyring is locked or the secret
 * service is missing. In those cases the ledger file must stay byte for byte the same, or must not
 * be created at all.
 */
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/platform/LibsecretSecretStore.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/NativeUpdateVersionLedger.h"
#include "support/ErrorCodeOf.h"
#include "support/LedgerForge.h"
#include "support/PrivateBus.h"
#include "support/TestKeyring.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

std::string uniqueService() {
    std::random_device random;
    // The process id and a random number keep concurrent runs and separate tests on different
    // services, so TearDown clears only this test's item.
    return "com.vintrel.test.update-ledger." + std::to_string(::getpid()) + "." + std::to_string(random());
}

// On a keyring the tests made (the test session's, or one of the process's own).
class KeychainNativeUpdateLedgerAnchorStoreKeyringTest : public ::testing::Test {
protected:
    void SetUp() override { VINTREL_USE_TEST_KEYRING(); }
    void TearDown() override {
        // A skipped test touched no keyring item, so it has nothing to clear.
        if (!IsSkipped()) keyring->clear(service, KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
    }

    std::shared_ptr<LibsecretSecretStore> keyring = std::make_shared<LibsecretSecretStore>();
    const std::string service = uniqueService();
    // The store and the test share one keyring, so the test can read the item the store wrote.
    std::shared_ptr<KeychainNativeUpdateLedgerAnchorStore> store = std::make_shared<KeychainNativeUpdateLedgerAnchorStore>(
        keyring, service, KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
};

TEST_F(KeychainNativeUpdateLedgerAnchorStoreKeyringTest, KeepsTheAnchorAsItsExactJson) {
    // A fresh service holds no item, so load gives nothing rather than failing.
    EXPECT_EQ(store->load(), std::nullopt);
    const NativeUpdateLedgerAnchor anchor{"Zm9v/mJh+cg==", 7, std::string(64, 'd')};
    store->save(anchor);
    const auto item = keyring->lookup(service, KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
    ASSERT_EQ(item.status, kSecretSuccess);
    const std::string json(item.secret.begin(), item.secret.end());
    // The exact bytes are pinned: keys in alphabetical order, the slash written as "\/", and the
    // sequence as a bare number.
    EXPECT_EQ(json, "{\"authenticationKeyBase64\":\"Zm9v\\/mJh+cg==\",\"headMAC\":\"" + std::string(64, 'd') +
                        "\",\"sequence\":7}");
    EXPECT_EQ(store->load(), anchor);
    auto moved = anchor;
    moved.sequence = 8;
    // Saving again replaces the item, so the next load sees sequence 8.
    store->save(moved);
    EXPECT_EQ(store->load(), moved);
}

TEST_F(KeychainNativeUpdateLedgerAnchorStoreKeyringTest, AnchorsALedgerAcrossInstances) {
    test::TemporaryDirectory folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    const auto file = NativeUpdateInstallPaths::ledgerURL(folder);
    // A fixed clock keeps the ledger's timestamps identical across instances.
    const auto clock = [] { return std::int64_t{1'800'000'000}; };
    // A temporary instance writes the baseline, and the instances after it must find the ledger
    // through the file and the store alone.
    NativeUpdateVersionLedger(file, store, clock).initializeBaselineIfNeeded("1.0.0");
    NativeUpdateVersionLedger ledger(file, store, clock);
    ledger.recordInstalled(ledger.authorize("1.1.0", std::string(64, 'a'), std::nullopt, std::nullopt));
    EXPECT_EQ(NativeUpdateVersionLedger(file, store, clock).status().currentVersion, "1.1.0");
    // The baseline and one recorded install leave the anchor at sequence 2.
    EXPECT_EQ(store->load()->sequence, 2);

    // Removing the keyring item leaves a ledger nobody vouches for.
    ASSERT_EQ(keyring->clear(service, KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount), kSecretSuccess);
    // The ledger file is still there, but without its anchor even the existing instance refuses to
    // report a status.
    EXPECT_EQ(test::errorCodeOf<NativeUpdateLedgerError>([&] { ledger.status(); }),
              NativeUpdateLedgerError::Code::missingLedgerAnchor);
}

const std::string kTool = test::fixtureProgram("version-ledger-tool").string();

// The first line the tool prints when run on the given environment.
std::string runTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    pid_t pid = -1;
    // spawnReading fills in pid, and the child is reaped after its first line is read; its exit
    // status is ignored, because only the printed line is compared.
    const std::string line = test::readLineAndClose(test::spawnReading(arguments, environment, pid));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return line;
}

// Locks the default collection of the bus's secret service.
bool lockDefaultCollection(const test::PrivateBus& bus) {
    // The Lock call targets the default alias; success is dbus-send exiting with 0.
    return test::runQuietly({"dbus-send", "--session", "--dest=org.freedesktop.secrets", "--print-reply",
                             "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                             "array:objpath:/org/freedesktop/secrets/aliases/default"},
                            bus.environment()) == 0;
}

std::string keyringFailureLine(int status) {
    // The expected line comes from the same error factory the tool uses, so it follows any change
    // in the message text.
    return "error 0 " + NativeUpdateLedgerError::keychainFailure(status).localizedDescription();
}

TEST(KeychainNativeUpdateLedgerAnchorStoreLockedTest, ALockedKeyringIsAFailureNeverAMissingAnchor) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    struct Case {
        const char* name;
        std::function<bool(const test::PrivateBus&)> lock;
    };
    const Case cases[] = {
        {"locked through the secret service", lockDefaultCollection},
        // The new daemon loads the keyring from disk, locked, as for a user whose login keyring
        // was not unlocked at session start: the anchor is there but unreadable.
        {"daemon restarted", [](const test::PrivateBus& bus) { return bus.stopKeyring(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateBus bus(true);
        ASSERT_TRUE(bus.unlockKeyring());
        test::TemporaryDirectory folder;
        fs::permissions(folder.path(), fs::perms::owner_all);
        const auto file = NativeUpdateInstallPaths::ledgerURL(folder).string();
        const auto environment = bus.environment();
        // The baseline is written while the keyring is unlocked, and its bytes are kept to show
        // that the failing commands leave the file untouched.
        ASSERT_EQ(runTool({kTool, file, "--keyring", "baseline", "1.0.0"}, environment), "ok");
        const std::string bytes = test::LedgerForge::readFile(file);

        ASSERT_TRUE(c.lock(bus));
        // Both a read (status) and a write (upgrade) must report the same keychain failure.
        EXPECT_EQ(runTool({kTool, file, "--keyring", "status"}, environment), keyringFailureLine(-99103));
        EXPECT_EQ(runTool({kTool, file, "--keyring", "upgrade", "1.1.0", std::string(64, 'a')}, environment),
                  keyringFailureLine(-99103));
        EXPECT_EQ(test::LedgerForge::readFile(file), bytes);

        // A fresh ledger elsewhere is not started with a second key while the keyring is locked.
        test::TemporaryDirectory fresh;
        fs::permissions(fresh.path(), fs::perms::owner_all);
        // A different service and a folder with no ledger, so this checks that a new ledger is not
        // started.
        EXPECT_EQ(runTool({kTool, NativeUpdateInstallPaths::ledgerURL(fresh).string(), "--keyring",
                           "com.vintrel.test.fresh", "status"},
                          environment),
                  keyringFailureLine(-99103));
    }
}

TEST(KeychainNativeUpdateLedgerAnchorStoreLockedTest, AMissingSecretServiceIsAFailure) {
    test::PrivateBus bus(false);
    test::TemporaryDirectory folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    EXPECT_EQ(runTool({kTool, NativeUpdateInstallPaths::ledgerURL(folder).string(), "--keyring", "status"},
                                    bus.environment()),
              keyringFailureLine(-99102));
    // The failing status run created no ledger file.
    EXPECT_FALSE(fs::exists(NativeUpdateInstallPaths::ledgerURL(folder)));
}

}  // namespace
}  // namespace vintrel
