#pragma once

#include <chrono>
#include <functional>

namespace vintrel::test {

// Asks condition again and again, resting between asks, until it holds (true) or patience has run
// out (false, after one last ask). Patience bounds something that must happen; it is never a speed
// goal. condition runs on the calling thread and may do work of its own (reap a child, gather).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience,
               std::chrono::microseconds rest = std::chrono::milliseconds(20));

}  // namespace vintrel::test
