#pragma once

#include <cstdint>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vintrel::test {

// A desktop session's idle-time service on the session bus ($DBUS_SESSION_BUS_ADDRESS), owning its
// well-known name from construction until destruction, on its own connection and thread.
class FakeSessionIdleService {
public:
    enum class Kind { gnomeIdleMonitor, freedesktopScreenSaver };

    // Answers the idle-time method with idle (milliseconds for GNOME, the raw number for the
    // screen-saver), or with a D-Bus error when fails is true. Throws when the name cannot be owned.
    FakeSessionIdleService(Kind kind, std::uint64_t idle, bool fails = false);
    ~FakeSessionIdleService();
    FakeSessionIdleService(const FakeSessionIdleService&) = delete;
    FakeSessionIdleService& operator=(const FakeSessionIdleService&) = delete;

    Kind kind() const { return kind_; }
    std::uint64_t idle() const { return idle_; }
    bool fails() const { return fails_; }

private:
    void shutDown();

    Kind kind_;
    std::uint64_t idle_;
    bool fails_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    std::thread thread_;
};

}  // namespace vintrel::test
