/*
 * Builds the GET request shared by update transfers, judges their response heads, and holds the
 * first error raised inside streaming callbacks.
 */
#include "core/update/UpdateTransfer.h"

#include "core/update/UpdateURLRules.h"

namespace vintrel::update_transfer {

HttpRequest request(const Url& url, const char* accept, std::chrono::milliseconds idleTimeout,
                    std::chrono::milliseconds ceiling) {
    HttpRequest request;
    request.method = "GET";
    request.url = url.string();
    request.headers = {{"Accept", accept}};
    request.idleTimeout = idleTimeout;
    request.timeout = ceiling;
    // One tebibyte (2^40 bytes), far above the 1 MiB manifest limit.
    request.maxResponseBytes = std::size_t{1} << 40;
    return request;
}

bool isAcceptableResponse(const HttpResponseHead& head) {
    return head.status == 200 && update_url::isSecureFinalURL(head.finalUrl);
}

bool StreamFailure::guard(const std::function<void()>& body) noexcept {
    // Once an error is kept, later callbacks return false without running their bodies, so the
    // first error is never replaced.
    if (error_) return false;
    try {
        body();
        return true;
    } catch (...) {
        error_ = std::current_exception();
        return false;
    }
}

void StreamFailure::rethrowIfFailed() const {
    if (error_) std::rethrow_exception(error_);
}

}  // namespace vintrel::update_transfer
