#include "core/platform/LibsecretSecretStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "support/TemporaryDirectory.h"

extern char** environ;

namespace vintrel {
namespace {

namespace fs = std::filesystem;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string uniqueName(const std::string& stem) {
    std::random_device random;
    return stem + "." + std::to_string(::getpid()) + "." + std::to_string(random());
}

// Starts a program (looked up on PATH) with the given environment and its standard output on
// outputFd; returns its process id.
pid_t spawnWithOutput(std::vector<std::string> arguments, std::vector<std::string> environment, int outputFd) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(arguments[0] + " could not start");
    return pid;
}

// Starts a program with its standard output on a pipe; returns the pipe's read end.
int spawnReading(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 pid_t& pid) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    try {
        pid = spawnWithOutput(arguments, environment, pipeFds[1]);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw;
    }
    ::close(pipeFds[1]);
    return pipeFds[0];
}

// Runs a program to its end with its output discarded; returns its wait status.
int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawnWithOutput(arguments, environment, null);
    ::close(null);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Reads up to the first line feed and closes fd.
std::string readLineAndClose(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fd);
    return line;
}

// A dbus-daemon of our own, on a socket in a temporary folder, stopped with the object.
// withStandardServices lets it start the installed session services (gnome-keyring among them)
// in a private home folder; without it, nothing answers for the secret service.
class PrivateBus {
public:
    explicit PrivateBus(bool withStandardServices) {
        const fs::path config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << folder_.path().string() << "</listen>"
                              << (withStandardServices ? "<standard_session_servicedirs/>" : "")
                              << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all);
        const std::vector<std::string> environment = {"HOME=" + (folder_ / "home").string(),
                                                      "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                                      "PATH=/usr/bin:/bin"};
        address_ = readLineAndClose(spawnReading(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, environment, pid_));
    }

    ~PrivateBus() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // An environment that reaches this bus, with a private home and runtime folder.
    std::vector<std::string> environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (folder_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "PATH=/usr/bin:/bin"};
    }
    const fs::path& folder() const { return folder_.path(); }

private:
    test::TemporaryDirectory folder_;
    pid_t pid_ = -1;
    std::string address_;
};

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

// These run on the session bus of scripts/test, whose gnome-keyring is unlocked.
class LibsecretSecretStoreTest : public ::testing::Test {
protected:
    void TearDown() override { keyring.clear(service, "account"); }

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

    EXPECT_EQ(shared->update(service, "provider-device-token", {0x76, 0x74, 0xFF, 0xFE}), kSecretSuccess);
    EXPECT_EQ(store.load(), std::nullopt);

    store.remove();
    EXPECT_EQ(shared->lookup(service, "provider-device-token").status, kSecretItemNotFound);
    EXPECT_NO_THROW(store.remove());
    EXPECT_EQ(store.load(), std::nullopt);
}

// Runs the probe program with the given environment and returns its one output line.
std::string probe(const std::vector<std::string>& environment, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {std::string(VINTREL_TEST_BINARY_DIR) + "/fixtures/secret-store-probe"};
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
    // A login keyring unlocked with a password on stdin, as a session start does; the daemon ends
    // with the bus.
    ASSERT_EQ(runQuietly({"sh", "-c", "printf test | gnome-keyring-daemon --unlock --components=secrets"},
                         environment),
              0);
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

}  // namespace
}  // namespace vintrel
