#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/UserDefaults.h"

namespace vintrel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTP request. The body is sent as is; headers are sent in order.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    Bytes body;
    // Whole-transfer time limit.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // When set, the transfer also ends once no byte has moved either way for this long (connecting
    // included), so a slow but live transfer can run on up to `timeout`.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // Largest response body accepted; a larger one fails the request with a SystemError.
    std::size_t maxResponseBytes = 16 * 1024 * 1024;
};

// The status line and headers of a response, after redirects were followed.
struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
    // The URL that answered, after redirects.
    std::string finalUrl;
    // Content-Length when the server sent one.
    std::optional<std::uint64_t> expectedContentLength;

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse : HttpResponseHead {
    Bytes body;
};

// Receives a streamed response: onHead once before any body bytes, then onData for each piece.
// Returning false from either aborts the transfer; the client then throws SystemError.
struct HttpStreamHandler {
    std::function<bool(const HttpResponseHead&)> onHead;
    std::function<bool(const std::uint8_t* data, std::size_t size)> onData;
};

// A blocking HTTP(S) client: one request at a time per instance, TLS always verified.
// Transport failures (DNS, connect, TLS, time-out, size cap, aborted stream) throw SystemError with
// the library's message; any HTTP status is a normal response.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request and returns the whole response.
    virtual HttpResponse send(const HttpRequest& request) = 0;

    // Sends the request and hands the body to handler as it arrives; returns the head.
    virtual HttpResponseHead stream(const HttpRequest& request, const HttpStreamHandler& handler) = 0;
};

}  // namespace vintrel
