#include "core/platform/Url.h"

#include <curl/curl.h>

#include <memory>

namespace vintrel {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        // Foundation-style parsing refuses raw spaces and control characters rather than encoding them.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    }
    // Only the "scheme://authority" form: libcurl would otherwise read a host out of "http:/x" or
    // "https:///path", which a strict parser leaves without one.
    const auto separator = text.find("://");
    if (separator == std::string::npos || separator == 0) return std::nullopt;
    const auto authorityStart = separator + 3;
    const bool emptyAuthority = authorityStart >= text.size() || text[authorityStart] == '/' ||
                                text[authorityStart] == '?' || text[authorityStart] == '#';
    if (emptyAuthority && text.compare(0, separator, "file") != 0) return std::nullopt;
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
    if (url.scheme_.empty()) return std::nullopt;
    url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
    url.user_ = part(handle.get(), CURLUPART_USER);
    url.password_ = part(handle.get(), CURLUPART_PASSWORD);
    if (const auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    url.text_ = part(handle.get(), CURLUPART_URL).value_or(text);
    return url;
}

Url Url::appendingPathComponent(const std::string& component) const {
    std::string base = text_;
    if (const auto hash = base.find('#'); hash != std::string::npos) base.erase(hash);
    if (const auto question = base.find('?'); question != std::string::npos) base.erase(question);
    std::string tail = component;
    while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto schemeEnd = base.find("://");
    if (schemeEnd != std::string::npos && base.size() == schemeEnd + 3) base += '/';  // keep "x://" intact
    auto parsed = parse(base + "/" + tail);
    return parsed ? *parsed : *this;
}

}  // namespace vintrel
