#pragma once

#include <chrono>

namespace vintrel {

// Asks the system to hand a listener's connections over only once their first bytes have arrived,
// or once `patience` has passed without any. False when the system refuses; the listener still works.
bool deferAcceptUntilData(int listener, std::chrono::seconds patience);

}  // namespace vintrel
