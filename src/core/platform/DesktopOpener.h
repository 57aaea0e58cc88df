#pragma once

#include <chrono>
#include <string>

namespace vintrel {

// Opens a file or address with the desktop's opener (xdg-open) and tells whether that worked. The
// opener runs in the background of a short-lived shell that watches it for a while: one that ends
// in failure within that time (no handler, or a browser that exits at once with an error, as
// Chromium does when run as root) is a failure; one that ends well, or still runs then (it waits on
// the browser it started), has opened the target. The opener and what it starts are never killed:
// they outlive the watch and this program. Blocks for about watch at most: run it off the main
// thread.
class DesktopOpener {
public:
    static constexpr std::chrono::milliseconds kWatch{3000};

    // opener: the program to run with target as its one argument, found on PATH.
    static bool open(const std::string& target, std::chrono::milliseconds watch = kWatch,
                     const std::string& opener = "xdg-open");
};

}  // namespace vintrel
