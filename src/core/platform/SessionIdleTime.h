#pragma once

#include <chrono>
#include <optional>

namespace vintrel::session_idle {

// Time since the operator's last input as the desktop session tells it, from the first source that
// answers: GNOME's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor), then the
// freedesktop screen-saver's session idle time (KDE and others), then, only in an X11 session, the
// X11 screen-saver extension. Nothing when none answers. Safe from any thread; each bus call waits
// at most a short time-out.
std::optional<std::chrono::milliseconds> idleTime();

// GNOME's idle monitor (GetIdletime, milliseconds); nothing when it is absent or fails.
std::optional<std::chrono::milliseconds> gnomeIdleMonitorTime();

// The freedesktop screen-saver's GetSessionIdleTime; nothing when it is absent or fails.
std::optional<std::chrono::milliseconds> freedesktopScreenSaverTime();

// True in an X11 session: DISPLAY is set, WAYLAND_DISPLAY is not and XDG_SESSION_TYPE is not
// "wayland". Under Wayland the X11 counter only sees input to Xwayland windows.
bool isX11Session();

}  // namespace vintrel::session_idle
