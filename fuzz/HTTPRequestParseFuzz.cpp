// HTTPRequest::parseIfComplete reads whatever a local process sends to the control server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/connectivity/HTTPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const auto request = vintrel::HTTPRequest::parseIfComplete(received);
    if (!request) return 0;
    // What the router relies on.
    if (request->path.empty() || request->path.front() != '/') __builtin_trap();
    if (request->path.find('?') != std::string::npos || request->path.find('\0') != std::string::npos) __builtin_trap();
    if (request->body.size() > static_cast<std::size_t>(vintrel::HTTPRequest::kMaximumBodyLength)) __builtin_trap();
    for (const char c : request->method) {
        if (c >= 'a' && c <= 'z') __builtin_trap();
    }
    // A complete request stays the same request whatever arrives after it.
    const std::string more = std::string(received) + "\r\n\r\nGET /other HTTP/1.1\r\n\r\n";
    if (vintrel::HTTPRequest::parseIfComplete(more) != request) __builtin_trap();
    (void)request->hostIsLoopback();
    (void)request->originIsLoopback();
    return 0;
}
