// libFuzzer target: the control plane's answers to a pairing claim, fed arbitrary bodies as the
// answer of success and as the body of a refusal.
#include <cstdint>
#include <cstdlib>

#include "core/connectivity/ControlPlane.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "core/platform/DecodingError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vintrel;
    const Bytes body(data, data + size);
    // A malformed answer is a DecodingError and nothing else.
    try {
        (void)ProviderEnrollmentClient::decodeClaimAnswer(body);
    } catch (const DecodingError&) {
    }
    // A refusal always has a text to show.
    if (ControlPlane::rejectionText(409, body).empty()) std::abort();
    return 0;
}
