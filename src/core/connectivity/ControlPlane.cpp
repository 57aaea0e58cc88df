#include "core/connectivity/ControlPlane.h"

#include <string_view>

#include "core/platform/JsonFields.h"

namespace vintrel {

std::optional<Url> ControlPlane::baseUrl(const std::string& text) {
    auto url = Url::parse(text);
    if (!url || (url->scheme() != "https" && url->scheme() != "http") || url->host().empty()) return std::nullopt;
    return url;
}

std::string ControlPlane::rejectionText(int status, const Bytes& body) {
    try {
        const auto fields = JsonFields::parse(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), JsonFields::Keys::exact);
        // Both are decoded before either is used: a wrongly typed one spoils the whole body.
        const auto message = fields.optionalString("message");
        const auto error = fields.optionalString("error");
        if (message) return *message;
        if (error) return *error;
    } catch (const DecodingError&) {
        // Not an error body: fall back to the status.
    }
    return "HTTP " + std::to_string(status);
}

}  // namespace vintrel
