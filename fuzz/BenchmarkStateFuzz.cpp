// libFuzzer target: the agent's benchmark state file (benchmark-state.json), fed arbitrary file
// contents; whatever decodes is written back and must read as the same state.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/hosting/HostBenchmarkState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vintrel::HostBenchmarkState;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto state = HostBenchmarkState::decode(text);
    if (!state) return 0;
    const auto again = HostBenchmarkState::decode(state->toJson().dump());
    if (!again || *again != *state) std::abort();
    return 0;
}
