/*
 * Sets posix_spawn attributes so the child starts with nothing blocked and with default signal
 * actions, except for the signals listed as inherited.
 */
#include "core/platform/SpawnSignals.h"

#include <csignal>

namespace vintrel {

int resetChildSignals(posix_spawnattr_t& attributes, short extraFlags, std::initializer_list<int> inherited) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Signals left out of the default set keep whatever disposition exec passes on from the
    // starter.
    for (const int signal : inherited) sigdelset(&all, signal);
    if (int error = ::posix_spawnattr_setsigmask(&attributes, &none); error != 0) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attributes, &all); error != 0) return error;
    return ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

}  // namespace vintrel
