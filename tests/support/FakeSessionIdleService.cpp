/*
 * Stands in for a desktop's idle-time service on the session bus, as either the GNOME Mutter
 * IdleMonitor or the freedesktop ScreenSaver interface. The constructor opens a private bus
 * connection and registers one object, whose calls are dispatched on a GLib main context run by
 * its own thread. It then claims the well-known name. Each call answers the configured idle value
 * (64-bit for Mutter, 32-bit for ScreenSaver), or a NotSupported error when fails is set. shutDown
 * undoes these steps and serves both the destructor and a failed construction.
 */
#include "support/FakeSessionIdleService.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace vintrel::test {
namespace {

// name is the bus name to own, path the object path, and introspection the XML describing its
// single interface.
struct Service {
    const char* name;
    const char* path;
    const char* introspection;
};

Service serviceOf(FakeSessionIdleService::Kind kind) {
    if (kind == FakeSessionIdleService::Kind::gnomeIdleMonitor) {
        return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                "<method name='GetIdletime'><arg type='t' name='idletime' direction='out'/></method>"
                "</interface></node>"};
    }
    // Any kind other than gnomeIdleMonitor gets the ScreenSaver service.
    return {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='GetSessionIdleTime'><arg type='u' direction='out'/></method>"
            "</interface></node>"};
}

void answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer data) {
    // data is the this pointer given at registration; the method name and arguments are not looked
    // at.
    const auto* service = static_cast<const FakeSessionIdleService*>(data);
    if (service->fails()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "not supported in this session");
    } else if (service->kind() == FakeSessionIdleService::Kind::gnomeIdleMonitor) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", static_cast<guint64>(service->idle())));
    } else {
        // The ScreenSaver reply type is a 32-bit unsigned value, so the idle value is narrowed to
        // guint32.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(service->idle())));
    }
}

// Only the method-call handler is set; the interfaces here declare no properties.
const GDBusInterfaceVTable kVTable = {answer, nullptr, nullptr, {}};

// RequestName/ReleaseName on the bus, waited for, so the name's state is settled when this returns.
guint32 busNameCall(GDBusConnection* connection, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    // The reply must have type (u), and the call waits up to 20000 ms.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (reply == nullptr) {
        const std::string message = error ? error->message : "no reply";
        // error may be null, hence the fallback message.
        if (error) g_error_free(error);
        throw std::runtime_error(std::string(method) + " failed: " + message);
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result;
}

}  // namespace

FakeSessionIdleService::FakeSessionIdleService(Kind kind, std::uint64_t idle, bool fails)
    : kind_(kind), idle_(idle), fails_(fails) {
    GError* error = nullptr;
    // Failing here throws before anything needs cleaning up.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        const std::string message = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
    // The service uses a connection of its own, so closing it in shutDown removes the name and
    // object without touching other users of the bus. MESSAGE_BUS_CONNECTION makes it register
    // with the bus daemon.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
        const std::string message = error ? error->message : "cannot connect";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }

    // Method calls are dispatched in the context that is the thread's default at registration: ours.
    const Service service = serviceOf(kind);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The push makes context_ this thread's default, so the registration binds dispatch to it. It
    // is popped before the loop thread takes the context over.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service.introspection, nullptr);
    // node->interfaces[0] is the one interface the XML declares.
    registration_ = g_dbus_connection_register_object(connection_, service.path, node->interfaces[0], &kVTable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    // The loop runs on its own thread, so calls are answered while the test thread is blocked in a
    // client call.
    thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });

    constexpr guint32 kPrimaryOwner = 1;
    constexpr guint32 kDoNotQueue = 4;
    // DO_NOT_QUEUE makes RequestName fail at once when another connection owns the name, and
    // anything but primary ownership throws. The loop already runs, so calls arriving right after
    // are served. A throwing constructor runs no destructor, so shutDown tears the partial setup
    // down first.
    if (registration_ == 0 ||
        busNameCall(connection_, "RequestName", g_variant_new("(su)", service.name, kDoNotQueue)) != kPrimaryOwner) {
        shutDown();
        throw std::runtime_error(std::string("cannot own ") + service.name);
    }
}

FakeSessionIdleService::~FakeSessionIdleService() { shutDown(); }

void FakeSessionIdleService::shutDown() {
    // connection_ is nulled at the end, so a second call does nothing.
    if (connection_ == nullptr) return;
    try {
        busNameCall(connection_, "ReleaseName", g_variant_new("(s)", serviceOf(kind_).name));
    } catch (const std::exception&) {
        // The name goes with the connection below.
    }
    // Quit from inside the loop: a quit that came before the thread entered the loop would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            // Runs on the loop's context, that is, on the loop thread.
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    // Joined before unregistering, so answer no longer runs against this object.
    if (thread_.joinable()) thread_.join();
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    // Marks the service as shut down for the guard at the top.
    connection_ = nullptr;
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

}  // namespace vintrel::test
