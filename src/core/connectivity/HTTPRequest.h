#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// One request of the loopback control protocol: a small HTTP/1.1 subset, one request per connection.
struct HTTPRequest {
    // Largest Content-Length a request may carry; anything larger never becomes a request.
    static constexpr long long kMaximumBodyLength = 8192;

    std::string method;                          // request line's first word, upper-cased
    std::string path;                            // target up to the first "?", never percent-decoded
    std::map<std::string, std::string> headers;  // names trimmed and lower-cased, values trimmed; last wins
    std::set<std::string> repeatedHeaders;       // lower-cased names given on more than one line
    Bytes body;                                  // exactly Content-Length bytes

    // The request held by the bytes received so far, or nothing when they are not (yet) a complete,
    // acceptable request. Never throws: every defect reads as "keep waiting".
    static std::optional<HTTPRequest> parseIfComplete(std::string_view received);

    // Whether the bytes received so far hold a whole header block announcing a body longer than
    // kMaximumBodyLength: such a request is refused at once rather than waited for.
    static bool declaresOversizedBody(std::string_view received);

    // The value of a header by its lower-case name, or nothing.
    std::optional<std::string> header(const std::string& lowerCaseName) const;

    // Whether the header was given on more than one line (its value is then the last line's).
    bool headerRepeats(const std::string& lowerCaseName) const;

    // Host is exactly "localhost" or "127.0.0.1" (any case), optionally followed by ":" and anything.
    bool hostIsLoopback() const;

    // Origin is given once and parses as an http URL whose host is exactly "127.0.0.1" or
    // "localhost", any port, and without user information (no browser sends any in an Origin).
    bool originIsLoopback() const;

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

}  // namespace vintrel
