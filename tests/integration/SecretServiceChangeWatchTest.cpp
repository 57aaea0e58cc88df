#include "core/platform/SecretServiceChangeWatch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "core/platform/LibsecretSecretStore.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// Counts the watch's reports, from its thread, and lets the test wait for the next one.
struct Reports {
    // Waits (bounded) until more than seen reports have come.
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return count > seen; });
    }
    int seen() {
        std::lock_guard guard(mutex);
        return count;
    }
    void report() {
        {
            std::lock_guard guard(mutex);
            ++count;
        }
        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};

// Runs on the session bus of scripts/with-test-session, whose gnome-keyring is unlocked. Another
// client's writes stand for another program changing the keyring.
TEST(SecretServiceChangeWatchTest, ReportsItemsAnotherClientCreatesChangesAndDeletes) {
    Reports reports;
    const auto watch = SecretServiceChangeWatch::start([&reports] { reports.report(); });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(reports.waitBeyond(0));  // in place
    EXPECT_TRUE(watch->active());

    std::random_device random;
    const std::string service = "com.vintrel.test.watch." + std::to_string(::getpid()) + "." + std::to_string(random());
    LibsecretSecretStore other;
    const Bytes secret = {'v', 't'};
    const struct {
        const char* what;
        std::function<int()> change;
    } changes[] = {
        {"create", [&] { return other.add(service, "account", secret); }},
        {"update", [&] { return other.update(service, "account", Bytes{'x'}); }},
        {"delete", [&] { return other.clear(service, "account"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const int before = reports.seen();
        ASSERT_EQ(c.change(), kSecretSuccess);
        EXPECT_TRUE(reports.waitBeyond(before));
    }
}

// A signal the watch takes for a change, sent from another connection. The bus passes each
// sender's messages on in order, and a look-up's reply comes after any signal the keyring sent for
// it, so when the marker arrives every earlier signal has been reported.
void sendMarker() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                              "VintrelTestMarker", nullptr, nullptr));
    EXPECT_TRUE(g_dbus_connection_flush_sync(bus, nullptr, nullptr));
    g_object_unref(bus);
}

TEST(SecretServiceChangeWatchTest, ReadingTheKeyringReportsNothing) {
    // A report per read would make every read of the host's wiring cause another.
    Reports reports;
    const auto watch = SecretServiceChangeWatch::start([&reports] { reports.report(); });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(reports.waitBeyond(0));  // in place
    LibsecretSecretStore other;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other.lookup("com.vintrel.test.watch.absent", "account").status, kSecretItemNotFound);
    sendMarker();
    ASSERT_TRUE(reports.waitBeyond(1));
    EXPECT_EQ(reports.seen(), 2);  // in place, then the marker alone
}

}  // namespace
}  // namespace vintrel
