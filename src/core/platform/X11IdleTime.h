#pragma once

#include <chrono>
#include <optional>

namespace vintrel::x11 {

// Time since the last keyboard or mouse input of the X display named by $DISPLAY, from the
// screen-saver extension. Nothing when DISPLAY is unset, the display cannot be opened or the
// extension is missing. Opens and closes its own connection, so it is safe from any thread.
std::optional<std::chrono::milliseconds> idleTime();

}  // namespace vintrel::x11
