/*
 * Reads the X display's input idle time through the screen-saver extension, over a connection
 * opened for this call alone.
 */
#include "core/platform/X11IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <memory>

namespace vintrel::x11 {

std::optional<std::chrono::milliseconds> idleTime() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::nullopt;
    // Each unique_ptr holds its X release function, so the display is closed and the info is freed
    // on every return below.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name), XCloseDisplay);
    if (!display) return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display.get(), &eventBase, &errorBase)) return std::nullopt;
    std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
    if (!info) return std::nullopt;
    if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
    return std::chrono::milliseconds(info->idle);
}

}  // namespace vintrel::x11
