#pragma once

#include <cstdint>

namespace vintrel::test {

// One gibibyte, the unit the hardware and capacity figures are written in.
inline constexpr std::uint64_t kGiB = 1ULL << 30;

}  // namespace vintrel::test
