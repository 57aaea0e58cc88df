/*
 * Applies the shared https-without-credentials test; feed and artifact URLs also need a non-empty
 * host.
 */
#include "core/update/UpdateURLRules.h"

#include "core/platform/Url.h"

namespace vintrel::update_url {

namespace {

bool isSecure(const std::optional<Url>& url) {
    return url && url->scheme() == "https" && !url->user() && !url->password();
}

}  // namespace

bool isSecureURL(const std::string& text) {
    const auto url = Url::parse(text);
    // The short-circuit guarantees that url holds a value before host() is read.
    return isSecure(url) && !url->host().empty();
}

bool isSecureFinalURL(const std::string& text) { return isSecure(Url::parse(text)); }

}  // namespace vintrel::update_url
