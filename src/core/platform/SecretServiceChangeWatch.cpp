#include "core/platform/SecretServiceChangeWatch.h"

#include <gio/gio.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/LibsecretSecretStore.h"

namespace vintrel {

namespace {

// The signals that can change what a look-up finds. Collection properties (its lock state among
// them) change through PropertiesChanged, whose first argument names the interface.
struct Subscription {
    const char* sender;
    const char* interface;
    const char* member;
    const char* path;
    const char* arg0;
};
constexpr Subscription kSubscriptions[] = {
    {nullptr, "org.freedesktop.Secret.Collection", nullptr, nullptr, nullptr},
    {nullptr, "org.freedesktop.Secret.Service", nullptr, nullptr, nullptr},
    {nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr, "org.freedesktop.Secret.Collection"},
    {"org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
     "org.freedesktop.secrets"},
};

}  // namespace

struct SecretServiceChangeWatch::Loop {
    std::function<void()> onChange;
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    GDBusConnection* bus = nullptr;
    std::vector<guint> subscriptions;
    std::atomic<bool> active{false};
    std::atomic<bool> stopping{false};
    std::thread thread;

    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer self) {
        static_cast<Loop*>(self)->onChange();
    }

    static void closed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto* loop = static_cast<Loop*>(self);
        loop->active = false;
        loop->onChange();  // whatever was known may be stale now
    }

    // On the watch's thread: a connection of its own, so that its signals (and its loss) are
    // delivered to this thread's context and nowhere else.
    bool connect() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
        if (address == nullptr) return false;
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, cancellable, nullptr);
        g_free(address);
        if (bus == nullptr) return false;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(closed), this);
        for (const auto& s : kSubscriptions) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, s.sender, s.interface, s.member, s.path,
                                                                       s.arg0, G_DBUS_SIGNAL_FLAGS_NONE, signalled,
                                                                       this, nullptr));
        }
        // A round trip makes sure the bus holds the match rules before the first report.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5'000, cancellable, nullptr);
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return !g_dbus_connection_is_closed(bus);
    }

    void disconnect() {
        if (bus == nullptr) return;
        for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
        g_signal_handlers_disconnect_by_data(bus, this);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }

    void run() {
        g_main_context_push_thread_default(context);
        if (connect()) {
            active = true;
            // Anything may have changed before the signals were asked for: one report to look now.
            onChange();
            while (!stopping) g_main_context_iteration(context, TRUE);
        }
        disconnect();
        g_main_context_pop_thread_default(context);
    }
};

std::unique_ptr<SecretServiceChangeWatch> SecretServiceChangeWatch::start(std::function<void()> onChange) {
    if (!sessionBusIsGiven()) return nullptr;
    auto loop = std::make_unique<Loop>();
    loop->onChange = std::move(onChange);
    loop->context = g_main_context_new();
    loop->cancellable = g_cancellable_new();
    loop->thread = std::thread([state = loop.get()] { state->run(); });
    return std::unique_ptr<SecretServiceChangeWatch>(new SecretServiceChangeWatch(std::move(loop)));
}

SecretServiceChangeWatch::SecretServiceChangeWatch(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

SecretServiceChangeWatch::~SecretServiceChangeWatch() {
    loop_->stopping = true;
    g_cancellable_cancel(loop_->cancellable);  // a bus that does not answer cannot hold the quit
    g_main_context_wakeup(loop_->context);
    loop_->thread.join();
    g_object_unref(loop_->cancellable);
    g_main_context_unref(loop_->context);
}

bool SecretServiceChangeWatch::active() const { return loop_->active; }

}  // namespace vintrel
