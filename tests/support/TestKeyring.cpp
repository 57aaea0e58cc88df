/*
 * Decides whether the process already talks to a session bus the tests made. If not, it starts a
 * private bus with an unlocked keyring once per process and points the environment at it.
 * useTestKeyring serializes callers on a mutex and remembers either the running bus or the first
 * failure text, so later calls return at once. The gtest environment turns a failure text into a
 * skip.
 */
#include "support/TestKeyring.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

namespace vintrel::test {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The socket path of a unix:path= address, or nothing.
std::string socketPath(const std::string& address) {
    // For example, "unix:path=/tmp/b,guid=x" gives "/tmp/b". Without a comma, find returns npos
    // and substr takes the rest of the text.
    const auto at = address.find("path=");
    if (address.rfind("unix:", 0) != 0 || at == std::string::npos) return {};
    const auto start = at + 5;
    return address.substr(start, address.find(',', start) - start);
}

}  // namespace

bool onTestSessionBus() {
    const std::string address = variable("DBUS_SESSION_BUS_ADDRESS");
    // Both variables must be set and must hold the same address.
    if (address.empty() || address != variable(kTestSessionBusVariable)) return false;
    // A marker inherited into a login session never makes that session's own bus a test bus.
    return socketPath(address) != "/run/user/" + std::to_string(::getuid()) + "/bus";
}

std::string useTestKeyring() {
    static std::mutex mutex;
    // Kept for the whole run: programs of later tests reach the same keyring.
    static std::unique_ptr<PrivateBus> bus;
    static std::string failure;
    const std::lock_guard lock(mutex);
    // A private bus already started by an earlier call, or a test session bus in reach, needs no
    // further work.
    if (bus || onTestSessionBus()) return {};
    // A failure is cached with its hint, so starting the bus is tried only once per process.
    if (!failure.empty()) return failure;
    try {
        auto own = std::make_unique<PrivateBus>(true);
        if (own->address().empty()) {
            failure = "no private session bus could be started (is dbus-daemon installed?)";
        } else if (!own->unlockKeyring() ||
                   !waitUntil([&] { return own->serviceProcess("org.freedesktop.secrets") > 0; },
                              std::chrono::seconds(10), std::chrono::milliseconds(50))) {
            failure = "no private keyring could be started (is gnome-keyring installed?)";
        } else {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", own->address().c_str(), 1);
            ::setenv(kTestSessionBusVariable, own->address().c_str(), 1);
            bus = std::move(own);
            return {};
        }
    } catch (const std::exception& error) {
        failure = std::string("no private session bus could be started: ") + error.what();
    }
    // Every failure, including one caught as an exception, gets the same hint appended before it
    // is cached.
    failure += "; run the suite through scripts/with-test-session, never on the keyring of your own session";
    return failure;
}

void TestKeyringEnvironment::SetUp() {
    if (const std::string why = useTestKeyring(); !why.empty()) GTEST_SKIP() << why;
}

}  // namespace vintrel::test
