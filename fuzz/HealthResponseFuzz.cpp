// libFuzzer target: the marker a launch mode leaves for the health and version-floor checks (any
// program of the user can write one), fed arbitrary marker contents.
#include <cstdint>
#include <cstdlib>

#include "core/update/NativeUpdateHealthResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vintrel::NativeUpdateHealthResponse;
    const vintrel::Bytes bytes(data, data + size);
    const auto response = NativeUpdateHealthResponse::decode(bytes);
    if (!response) return 0;
    // Whatever decodes encodes back to the same marker.
    if (NativeUpdateHealthResponse::decode(response->encoded()) != response) std::abort();
    return 0;
}
