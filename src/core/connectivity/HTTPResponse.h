#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/UserDefaults.h"

namespace vintrel {

// One response of the loopback control protocol; the connection always closes after it.
struct HTTPResponse {
    int status = 200;
    std::string contentType;
    Bytes body;
    std::map<std::string, std::string> extraHeaders;  // written after the fixed headers

    // A plain UTF-8 text response.
    static HTTPResponse text(int status, const std::string& text);

    // A compact JSON response of any value nlohmann can encode (ordered_json keeps field order).
    // When encoding fails the status stays and the body is {"error":"encoding_failed"}.
    template <typename Value>
    static HTTPResponse encodable(int status, const Value& value) {
        try {
            const nlohmann::ordered_json json = value;
            return jsonResponse(status, json);
        } catch (...) {
            return jsonFailure(status);
        }
    }

    // The reason phrase written after the status code ("Error" for codes outside the table).
    static std::string reasonPhrase(int status);

    // The complete message: status line, the six fixed headers, the extra headers, a blank line, the body.
    std::string wireBytes() const;

    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;

private:
    static HTTPResponse jsonResponse(int status, const nlohmann::ordered_json& json);
    static HTTPResponse jsonFailure(int status);
};

}  // namespace vintrel
