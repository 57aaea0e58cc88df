// libFuzzer target: the control plane's provider summary (the earnings answer), fed arbitrary bodies.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/connectivity/ProviderDeviceEarningsClient.h"
#include "core/platform/DecodingError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vintrel;
    using Client = ProviderDeviceEarningsClient;
    const Bytes body(data, data + size);
    try {
        const auto snapshot = Client::decodeSnapshot(body);
        // The balance read back from its decimal form is the balance, and it always has a text.
        if (Client::parseMicros(std::to_string(snapshot.providerEarningsMicros)) != snapshot.providerEarningsMicros) {
            std::abort();
        }
        if (snapshot.providerEarningsUSDText().empty()) std::abort();
    } catch (const DecodingError&) {
    } catch (const Client::EarningsError& error) {
        // The only error of a decoded answer is an invalid one.
        if (error.code() != Client::EarningsError::Code::invalidResponse) std::abort();
    }
    return 0;
}
