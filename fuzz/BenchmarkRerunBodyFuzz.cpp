// LocalHostControlServer::parseBenchmarkRerunBody reads the body of a re-run request from the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/connectivity/LocalHostControlServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Kind = vintrel::LocalHostControlServer::BenchmarkRerunBody::Kind;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto result = vintrel::LocalHostControlServer::parseBenchmarkRerunBody(body);
    if (result.kind != Kind::selected) {
        if (!result.tests.empty()) __builtin_trap();
        return 0;
    }
    // Only a short list of well-formed ids ever reaches the agent's re-run request file.
    if (result.tests.empty() || result.tests.size() > 16) __builtin_trap();
    for (const auto& id : result.tests) {
        if (id.empty() || id.size() > 40) __builtin_trap();
        for (const char c : id) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) __builtin_trap();
        }
    }
    return 0;
}
