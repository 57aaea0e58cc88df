#pragma once

#include <spawn.h>

#include <initializer_list>

namespace vintrel {

// Makes a child started with `attributes` begin with an empty signal mask and every signal at its
// default action, whatever the starter blocks or ignores; `extraFlags` (for example
// POSIX_SPAWN_SETSID) are added to the spawn flags. The signals in `inherited` keep the starter's
// disposition instead (an ignored one stays ignored through exec; a handler becomes the default).
// Returns 0, or the first failing call's error.
int resetChildSignals(posix_spawnattr_t& attributes, short extraFlags = 0, std::initializer_list<int> inherited = {});

}  // namespace vintrel
