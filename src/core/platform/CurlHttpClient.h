#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/platform/HttpClient.h"

namespace vintrel {

// HttpClient on libcurl. Requests on one instance run one at a time (a second caller waits).
// Only http and https are spoken, also on redirects, which are followed up to a bound; TLS peers
// are always verified, against the system store or the CA file of the options. libcurl is loaded
// at the first request (CurlLibrary): when it cannot be, every request fails with SystemError("curl").
class CurlHttpClient final : public HttpClient {
public:
    struct Options {
        // PEM bundle of the authorities to trust instead of the system store (CURLOPT_CAINFO).
        std::optional<std::filesystem::path> caFile;
        // Redirects followed before the request fails.
        long maxRedirects = 10;
    };

    CurlHttpClient();
    explicit CurlHttpClient(Options options);

    HttpResponse send(const HttpRequest& request) override;
    HttpResponseHead stream(const HttpRequest& request, const HttpStreamHandler& handler) override;

private:
    Options options_;
    std::mutex mutex_;
};

}  // namespace vintrel
