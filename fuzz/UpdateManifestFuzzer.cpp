// libFuzzer target: the update manifest decoder and its signed-field rules, fed arbitrary feed bodies.
#include <cstdint>
#include <cstdlib>

#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vintrel;
    const Bytes body(data, data + size);
    const auto manifest = UpdateManifest::decode(body);
    if (!manifest) return 0;

    // Whatever decodes encodes back to the same manifest.
    if (UpdateManifest::fromJson(nlohmann::json::parse(manifest->toJson().dump())) != *manifest) std::abort();

    bool valid = true;
    try {
        manifest->validateSignedFields();
    } catch (const UpdateCheckError&) {
        valid = false;
    }
    try {
        const Bytes text = manifest->canonicalSigningPayload();
        // The signed text exists exactly for valid manifests, has nine lines and ends in one line feed.
        if (!valid || text.size() < 2 || text.back() != '\n' || text[text.size() - 2] == '\n') std::abort();
        std::size_t lineFeeds = 0;
        for (const auto byte : text) lineFeeds += byte == '\n' ? 1 : 0;
        if (lineFeeds != 8) std::abort();
    } catch (const UpdateCheckError&) {
        if (valid) std::abort();
    }
    return 0;
}
