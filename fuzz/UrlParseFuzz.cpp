// Url::parse and base64::decode take text from settings, feeds and servers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/Base64.h"
#include "core/platform/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto url = vintrel::Url::parse(text)) {
        // The rebuilt text is what requests send: it must read back as the same parts.
        const auto again = vintrel::Url::parse(url->string());
        if (!again || again->string() != url->string() || again->host() != url->host() ||
            again->port() != url->port() || again->path() != url->path() || again->query() != url->query() ||
            again->user() != url->user() || again->password() != url->password()) {
            __builtin_trap();
        }
        (void)url->appendingPathComponent("v1/provider/me");
    }
    if (const auto bytes = vintrel::base64::decode(text)) {
        if (vintrel::base64::encode(*bytes) != text) __builtin_trap();  // decoding is exact
    }
    return 0;
}
