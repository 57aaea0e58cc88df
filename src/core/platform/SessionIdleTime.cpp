#include "core/platform/SessionIdleTime.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/X11IdleTime.h"

namespace vintrel::session_idle {
namespace {

// The detector is polled, and a session service that hangs must not hold up the caller for long.
constexpr int kCallTimeoutMilliseconds = 500;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The session bus GIO shares within the process; nothing when there is none. Without an address
// or the runtime folder's bus socket GIO would try to autolaunch a bus daemon: not for a query.
std::unique_ptr<GDBusConnection, GObjectDeleter> sessionBus() {
    if (!environmentSet("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') return nullptr;
        const std::string socket = std::string(runtime) + "/bus";
        if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return std::unique_ptr<GDBusConnection, GObjectDeleter>(bus);
}

// One method call without arguments whose reply has the given single-value type; the service is
// never started for it.
std::unique_ptr<GVariant, VariantDeleter> call(const char* name, const char* path, const char* interface,
                                               const char* method, const char* replyType) {
    const auto bus = sessionBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), name, path, interface, method, nullptr,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kCallTimeoutMilliseconds, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return std::unique_ptr<GVariant, VariantDeleter>(reply);
}

}  // namespace

std::optional<std::chrono::milliseconds> gnomeIdleMonitorTime() {
    const auto reply = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                            "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)");
    if (!reply) return std::nullopt;
    guint64 milliseconds = 0;
    g_variant_get(reply.get(), "(t)", &milliseconds);
    if (milliseconds > static_cast<guint64>(std::chrono::milliseconds::max().count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

std::optional<std::chrono::milliseconds> freedesktopScreenSaverTime() {
    const auto reply = call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)");
    if (!reply) return std::nullopt;
    guint32 idle = 0;
    g_variant_get(reply.get(), "(u)", &idle);
    // KDE answers in milliseconds; the old draft said seconds. Milliseconds errs towards "in use"
    // (seconds read as milliseconds look recent), never towards taking the machine from a typist.
    return std::chrono::milliseconds(idle);
}

bool isX11Session() {
    if (!environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY")) return false;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type == nullptr || std::string_view(type) != "wayland";
}

std::optional<std::chrono::milliseconds> idleTime() {
    if (auto idle = gnomeIdleMonitorTime()) return idle;
    if (auto idle = freedesktopScreenSaverTime()) return idle;
    if (isX11Session()) return x11::idleTime();
    return std::nullopt;
}

}  // namespace vintrel::session_idle
