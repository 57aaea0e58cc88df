#include "core/platform/SecretServiceChangeWatch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "core/platform/LibsecretSecretStore.h"
#include "support/PrivateBus.h"
#include "support/UpdateBundleFixture.h"  // ScopedEnvironment

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// Counts the watch's reports, from its thread, and lets the test wait for the next one.
struct Reports {
    // Waits (bounded) until more than seen reports have come.
    bool waitBeyond(int seen, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return count > seen; });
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

// Each run of these tests has a session bus and an unlocked gnome-keyring of its own: the shared
// test session's keyring is written by tests running beside these, and each of their writes is a
// report here. GLib and libsecret keep their first session connection for the whole process, so the
// bus is the suite's, and the address is set before anything connects.
class SecretServiceChangeWatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return;
        bus_ = std::make_unique<test::PrivateBus>(true);
        address_ = std::make_unique<test::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        unlocked_ = bus_->unlockKeyring() && settled();
    }
    // The new daemon may still be announcing itself (its name, its collections) when the first
    // test's watch starts, and such a signal would count there: waits (at most 10 s) until a watch
    // has seen nothing for half a second, after a look-up that the daemon must answer.
    static bool settled() {
        LibsecretSecretStore store;
        if (store.lookup("com.vintrel.test.watch.absent", "account").status != kSecretItemNotFound) return false;
        Reports reports;
        const auto watch = SecretServiceChangeWatch::start([&reports] { reports.report(); });
        if (!watch || !reports.waitBeyond(0)) return false;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int seen = reports.seen();
            if (!reports.waitBeyond(seen, 500ms)) return true;
        }
        return false;
    }
    static void TearDownTestSuite() {
        address_.reset();
        bus_.reset();
    }
    void SetUp() override {
        if (bus_ == nullptr) GTEST_SKIP() << "gnome-keyring is not installed";
        ASSERT_TRUE(unlocked_);
    }

    static inline std::unique_ptr<test::PrivateBus> bus_;
    static inline std::unique_ptr<test::ScopedEnvironment> address_;
    static inline bool unlocked_ = false;
};

// Another client's writes stand for another program changing the keyring. Each change gets a watch
// of its own, put in place after the change before it has returned, so only its own signals count.
// gnome-keyring sends nothing when only an item's secret is replaced, so that is not asked here.
TEST_F(SecretServiceChangeWatchTest, ReportsItemsAnotherClientCreatesAndDeletes) {
    std::random_device random;
    const std::string service = "com.vintrel.test.watch." + std::to_string(::getpid()) + "." + std::to_string(random());
    LibsecretSecretStore other;
    const struct {
        const char* what;
        std::function<int()> change;
    } changes[] = {
        {"create", [&] { return other.add(service, "account", Bytes{'v', 't'}); }},
        {"delete", [&] { return other.clear(service, "account"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        Reports reports;
        const auto watch = SecretServiceChangeWatch::start([&reports] { reports.report(); });
        ASSERT_TRUE(watch);
        ASSERT_TRUE(reports.waitBeyond(0));  // in place
        EXPECT_TRUE(watch->active());
        ASSERT_EQ(c.change(), kSecretSuccess);
        EXPECT_TRUE(reports.waitBeyond(1));
    }
}

// A signal the watch takes for a change, sent from another connection. The bus passes each
// sender's messages on in order, and a look-up's reply comes after any signal the keyring sent for
// it, so the marker reaches the watch after every signal the look-ups caused.
void sendMarker() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                              "VintrelTestMarker", nullptr, nullptr));
    EXPECT_TRUE(g_dbus_connection_flush_sync(bus, nullptr, nullptr));
    g_object_unref(bus);
}

TEST_F(SecretServiceChangeWatchTest, ReadingTheKeyringReportsNothing) {
    // A report per read would make every read of the host's wiring cause another.
    Reports reports;
    const auto watch = SecretServiceChangeWatch::start([&reports] { reports.report(); });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(reports.waitBeyond(0));  // in place
    LibsecretSecretStore other;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other.lookup("com.vintrel.test.watch.absent", "account").status, kSecretItemNotFound);
    sendMarker();
    ASSERT_TRUE(reports.waitBeyond(1));
    // Had a look-up been reported, the marker would still come after it.
    EXPECT_FALSE(reports.waitBeyond(2, 500ms));
    EXPECT_EQ(reports.seen(), 2);  // in place, then the marker alone
}

}  // namespace
}  // namespace vintrel
