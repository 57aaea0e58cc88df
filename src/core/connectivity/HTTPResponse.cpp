/*
 * Builds the loopback protocol's responses and writes each one as a single HTTP/1.1 message. text
 * and the JSON helpers fill in the status, content type and body. wireBytes then writes the status
 * line with reasonPhrase, the fixed headers, extraHeaders in the map's name order, and the body,
 * with Content-Length taken from the body's size.
 */
#include "core/connectivity/HTTPResponse.h"

namespace vintrel {

namespace {

constexpr const char* kJSONContentType = "application/json; charset=utf-8";

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

HTTPResponse HTTPResponse::text(int status, const std::string& text) {
    return HTTPResponse{status, "text/plain; charset=utf-8", bytesOf(text), {}};
}

HTTPResponse HTTPResponse::jsonResponse(int status, const nlohmann::ordered_json& json) {
    try {
        // Text that is not valid UTF-8 (an agent log line, say) is sent with replacement characters
        // rather than failing the whole response.
        return HTTPResponse{status,
                            kJSONContentType,
                            bytesOf(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
                            {}};
    } catch (...) {
        // Any other throw from encoding keeps the caller's status but sends the fixed error body
        // instead.
        return jsonFailure(status);
    }
}

HTTPResponse HTTPResponse::jsonFailure(int status) {
    return HTTPResponse{status, kJSONContentType, bytesOf(R"({"error":"encoding_failed"})"), {}};
}

std::string HTTPResponse::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 421:
            return "Misdirected Request";
        // Codes outside the table, such as 500, are written as "500 Error".
        default:
            return "Error";
    }
}

std::string HTTPResponse::wireBytes() const {
    // For example, status 404 gives "HTTP/1.1 404 Not Found" followed by CRLF.
    std::string message = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    message += "Content-Type: " + contentType + "\r\n";
    message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    message += "Cache-Control: no-store\r\n";
    message += "X-Content-Type-Options: nosniff\r\n";
    message += "X-Frame-Options: DENY\r\n";
    // The last fixed header has no line end of its own: each extra header and the closing blank
    // line put their CRLF in front, so the header block ends with exactly one empty line.
    message += "Connection: close";
    for (const auto& [name, value] : extraHeaders) message += "\r\n" + name + ": " + value;
    message += "\r\n\r\n";
    message.append(body.begin(), body.end());
    return message;
}

}  // namespace vintrel
