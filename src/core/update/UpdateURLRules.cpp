#include "core/update/UpdateURLRules.h"

#include "core/platform/Url.h"

namespace vintrel::update_url {

namespace {

// The URL parser repairs "https:///host" and "https:/host" into URLs with a host; as written they
// have none, and fetching them would reach a host the operator never typed.
bool hasWrittenAuthority(const std::string& text) {
    const auto colon = text.find(':');
    return colon != std::string::npos && text.compare(colon + 1, 2, "//") == 0 && colon + 3 < text.size() &&
           text[colon + 3] != '/';
}

bool isSecure(const std::optional<Url>& url) {
    return url && url->scheme() == "https" && !url->user() && !url->password();
}

}  // namespace

bool isSecureURL(const std::string& text) {
    const auto url = Url::parse(text);
    return isSecure(url) && !url->host().empty() && hasWrittenAuthority(text);
}

bool isSecureFinalURL(const std::string& text) { return isSecure(Url::parse(text)); }

}  // namespace vintrel::update_url
