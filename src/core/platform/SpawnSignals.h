#pragma once

#include <spawn.h>

namespace vintrel {

// Makes a child started with `attributes` begin with an empty signal mask and every signal at its
// default action, whatever the starter blocks or ignores; `extraFlags` (for example
// POSIX_SPAWN_SETSID) are added to the spawn flags. Returns 0, or the first failing call's error.
int resetChildSignals(posix_spawnattr_t& attributes, short extraFlags = 0);

}  // namespace vintrel
