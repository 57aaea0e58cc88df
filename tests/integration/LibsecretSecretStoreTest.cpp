#include "core/platform/LibsecretSecretStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/PrivateBus.h"
#include "support/TestKeyring.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using test::PrivateBus;
using test::readLineAndClose;
using test::runQuietly;
using test::spawnReading;

using test::bytesOf;

std::string uniqueName(const std::string& stem) {
    std::random_device random;
    return stem + "." + std::to_string(::getpid()) + "." + std::to_string(random());
}

// Whether any regular file under root holds needle.
bool anyFileContains(const fs::path& root, const std::string& needle) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_regular_file(ignored)) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(needle) != std::string::npos) return true;
    }
    return false;
}

// These run on a keyring the tests made (the test session's, or one of the process's own).
class LibsecretSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { VINTREL_USE_TEST_KEYRING(); }
    void TearDown() override {
        if (!IsSkipped()) keyring.clear(service, "account");
    }

    LibsecretSecretStore keyring;
    const std::string service = uniqueName("com.vintrel.test.secret");
};

TEST_F(LibsecretSecretStoreTest, AddLookUpUpdateAndClearOneItem) {
    EXPECT_EQ(keyring.lookup(service, "account").status, kSecretItemNotFound);
    EXPECT_EQ(keyring.update(service, "account", bytesOf("x")), kSecretItemNotFound);

    EXPECT_EQ(keyring.add(service, "account", bytesOf("first")), kSecretSuccess);
    EXPECT_EQ(keyring.add(service, "account", bytesOf("again")), kSecretDuplicateItem);
    SecretLookup found = keyring.lookup(service, "account");
    EXPECT_EQ(found.status, kSecretSuccess);
    EXPECT_EQ(found.secret, bytesOf("first"));
    // Items of another account under the same service stay apart.
    EXPECT_EQ(keyring.lookup(service, "other").status, kSecretItemNotFound);

    // Bytes that are not text, a NUL among them, come back unchanged.
    const Bytes binary = {0x00, 0xFF, 0xC0, 0xAF, 0x0A, 0x00};
    EXPECT_EQ(keyring.update(service, "account", binary), kSecretSuccess);
    found = keyring.lookup(service, "account");
    EXPECT_EQ(found.status, kSecretSuccess);
    EXPECT_EQ(found.secret, binary);

    EXPECT_EQ(keyring.clear(service, "account"), kSecretSuccess);
    EXPECT_EQ(keyring.clear(service, "account"), kSecretItemNotFound);
    EXPECT_EQ(keyring.lookup(service, "account").status, kSecretItemNotFound);
}

TEST_F(LibsecretSecretStoreTest, DeviceTokenStoreRoundTripsThroughTheKeyring) {
    auto shared = std::make_shared<LibsecretSecretStore>();
    KeychainDeviceTokenStore store(service, shared);
    EXPECT_EQ(store.load(), std::nullopt);

    store.save("vt_device_abc");
    EXPECT_EQ(store.load(), "vt_device_abc");
    store.save("vt_device_second");
    EXPECT_EQ(store.load(), "vt_device_second");
    EXPECT_THROW(store.save("VT_DEVICE_abc"), KeychainError);
    EXPECT_EQ(store.load(), "vt_device_second");

    // An item that is not text is there, and says so rather than reading as no item.
    EXPECT_EQ(shared->update(service, "provider-device-token", {0x76, 0x74, 0xFF, 0xFE}), kSecretSuccess);
    EXPECT_EQ(test::errorOf<KeychainError>([&] { store.load(); }), KeychainError::notText());

    store.remove();
    EXPECT_EQ(shared->lookup(service, "provider-device-token").status, kSecretItemNotFound);
    EXPECT_NO_THROW(store.remove());
    EXPECT_EQ(store.load(), std::nullopt);
}

// Runs the probe program with the given environment and returns its one output line.
std::string probe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {test::fixtureProgram("secret-store-probe").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = -1;
    const std::string output = readLineAndClose(spawnReading(command, environment, pid));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

std::string statusLine(int status) { return std::to_string(status) + " "; }

TEST(LibsecretSecretStoreUnavailableTest, BusWithoutSecretServiceGivesNoServiceAndWritesNothing) {
    PrivateBus bus(false);
    ASSERT_FALSE(bus.address().empty());
    const auto environment = bus.environment();
    const std::string secret = uniqueName("vt_device_nowhere");

    for (const char* operation : {"add", "store", "update", "clear", "lookup"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(probe(environment, {operation, "com.vintrel.test", "account", secret}),
                  statusLine(kSecretNoService));
    }
    // No fallback copy anywhere the program could have written to.
    EXPECT_FALSE(anyFileContains(bus.folder(), secret));
}

TEST(LibsecretSecretStoreUnavailableTest, MissingSessionBusGivesNoSessionBus) {
    test::TemporaryDirectory folder;
    const std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                      (folder / "no-bus-here").string(),
                                                  "HOME=" + folder.path().string(),
                                                  "XDG_RUNTIME_DIR=" + folder.path().string()};
    for (const char* operation : {"store", "clear", "lookup"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(probe(environment, {operation, "com.vintrel.test", "account", "x"}),
                  statusLine(kSecretNoSessionBus));
    }
}

TEST(LibsecretSecretStoreUnavailableTest, NoSessionBusIsNeverOneLaunchedForTheCall) {
    // No address and no per-user bus: GLib would launch a private bus with an empty keyring,
    // whose "not found" would read as "not paired". A display is there to launch it on.
    test::TemporaryDirectory folder;
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> environment = {"HOME=" + folder.path().string(),
                                            "XDG_RUNTIME_DIR=" + folder.path().string(), "PATH=/usr/bin:/bin"};
    if (display != nullptr) environment.push_back(std::string("DISPLAY=") + display);
    for (const char* operation : {"lookup", "store", "clear"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(probe(environment, {operation, "com.vintrel.test", "account", "x"}),
                  statusLine(kSecretNoSessionBus));
    }
}

TEST(LibsecretSecretStoreUnavailableTest, RepeatedLookUpsLeaveNoSessionsOpenInTheDaemon) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    PrivateBus bus(true);
    ASSERT_TRUE(bus.unlockKeyring());
    ASSERT_EQ(probe(bus.environment(), {"add", "com.vintrel.test", "account", "x"}), statusLine(kSecretSuccess));
    // Counted by the daemon over D-Bus while the caller is still connected.
    const std::string line = probe(bus.environment(), {"lookups", "com.vintrel.test", "account", "200"});
    ASSERT_EQ(line.rfind(statusLine(kSecretSuccess), 0), 0u) << line;
    EXPECT_LE(std::stoi(line.substr(statusLine(kSecretSuccess).size())), 1) << line;
}

TEST(LibsecretSecretStoreUnavailableTest, AKeyringThatStoppedAnsweringCostsTheDeadlineNotTheBusTimeOut) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    PrivateBus bus(true);
    ASSERT_TRUE(bus.unlockKeyring());
    ASSERT_EQ(probe(bus.environment(), {"add", "com.vintrel.test", "account", "x"}), statusLine(kSecretSuccess));
    const pid_t keyring = bus.serviceProcess("org.freedesktop.secrets");
    ASSERT_GT(keyring, 0);
    ::kill(keyring, SIGSTOP);
    // Opening a session alone would wait 25 s for the bus without a deadline: the look-up's
    // status comes well before one bus time-out.
    const auto started = std::chrono::steady_clock::now();
    const std::string line = probe(bus.environment(), {"lookup", "com.vintrel.test", "account"});
    const auto waited = std::chrono::steady_clock::now() - started;
    ::kill(keyring, SIGCONT);
    EXPECT_EQ(line.rfind(statusLine(kSecretNotResponding), 0), 0u) << line;
    EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST(LibsecretSecretStoreUnavailableTest, KeyringThatNeedsADialogIsLockedNotMissing) {
    // gnome-keyring started on demand without a login keyring: creating or unlocking one needs a
    // password dialog, which the store refuses instead of waiting for it.
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    PrivateBus bus(true);
    const auto environment = bus.environment();
    EXPECT_EQ(probe(environment, {"add", "com.vintrel.test", "account", "x"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"lookup", "com.vintrel.test", "account"}), statusLine(kSecretItemNotFound));
}

TEST(LibsecretSecretStoreUnavailableTest, LockedKeyringIsLockedNeverNotFound) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    PrivateBus bus(true);
    const auto environment = bus.environment();
    ASSERT_TRUE(bus.unlockKeyring());
    ASSERT_EQ(probe(environment, {"add", "com.vintrel.test", "account", "x"}), statusLine(kSecretSuccess));
    ASSERT_EQ(probe(environment, {"lookup", "com.vintrel.test", "account"}), statusLine(kSecretSuccess) + "78");

    ASSERT_EQ(runQuietly({"dbus-send", "--session", "--dest=org.freedesktop.secrets", "--print-reply",
                          "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                          "array:objpath:/org/freedesktop/secrets/aliases/default"},
                         environment),
              0);
    EXPECT_EQ(probe(environment, {"lookup", "com.vintrel.test", "account"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"update", "com.vintrel.test", "account", "y"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"store", "com.vintrel.test", "account", "y"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"clear", "com.vintrel.test", "account"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"add", "com.vintrel.test", "other", "z"}), statusLine(kSecretKeyringLocked));
    EXPECT_EQ(probe(environment, {"lookup", "com.vintrel.test", "other"}), statusLine(kSecretItemNotFound));
}

// What a user meets whenever the login keyring was not unlocked at session start: the daemon that
// answers loaded the keyring from disk, locked. Its items are there but cannot be read.
TEST(LibsecretSecretStoreUnavailableTest, AKeyringLockedAfterItsDaemonRestartsIsLockedNeverNotFound) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "gnome-keyring is not installed";
    PrivateBus bus(true);
    const auto environment = bus.environment();
    ASSERT_TRUE(bus.unlockKeyring());
    ASSERT_EQ(probe(environment, {"add", "com.vintrel.test", "provider-device-token", "vt_device_kept"}),
              statusLine(kSecretSuccess));
    ASSERT_EQ(probe(environment, {"token", "com.vintrel.test", "-"}), statusLine(kSecretSuccess) + "vt_device_kept");

    ASSERT_TRUE(bus.stopKeyring());
    for (const char* operation : {"lookup", "update", "store", "clear"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(probe(environment, {operation, "com.vintrel.test", "provider-device-token", "y"}),
                  statusLine(kSecretKeyringLocked));
    }
    // The device-token store says so in words: "locked", never "not paired".
    EXPECT_EQ(probe(environment, {"token", "com.vintrel.test", "-"}),
              statusLine(kSecretKeyringLocked) + KeychainError::status(kSecretKeyringLocked).localizedDescription());
    // The keyring still knows what it does not hold.
    EXPECT_EQ(probe(environment, {"lookup", "com.vintrel.test", "other"}), statusLine(kSecretItemNotFound));

    // Nothing was lost: once a daemon unlocks the keyring again, the token reads as before.
    ASSERT_TRUE(bus.stopKeyring());
    ASSERT_TRUE(bus.unlockKeyring());
    EXPECT_EQ(probe(environment, {"token", "com.vintrel.test", "-"}), statusLine(kSecretSuccess) + "vt_device_kept");
}

}  // namespace
}  // namespace vintrel
