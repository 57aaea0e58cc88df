/*
 * Downloads the manifest through a streaming HTTP client, checking the response head before any
 * body byte is kept and counting bytes as they arrive. The callbacks keep errors in a
 * StreamFailure instead of throwing through the client, and run() rethrows the first one once
 * streaming stops.
 */
#include "core/update/UpdateFeedFetcher.h"

#include <algorithm>
#include <exception>

#include "core/update/UpdateCheckError.h"
#include "core/update/UpdateTransfer.h"

namespace vintrel {

UpdateFeedFetcher::UpdateFeedFetcher(std::shared_ptr<HttpClient> session) : session_(std::move(session)) {}

Bytes UpdateFeedFetcher::fetchManifest(const Url& url) {
    using Code = UpdateCheckError::Code;
    const HttpRequest request = update_transfer::request(url, "application/json", kStallLimit, kTransferLimit);

    Bytes body;
    update_transfer::StreamFailure failure;
    HttpStreamHandler handler;
    handler.onHead = [&](const HttpResponseHead& head) {
        return failure.guard([&] {
            if (!update_transfer::isAcceptableResponse(head)) throw UpdateCheckError(Code::feedUnreachable);
            if (head.expectedContentLength && *head.expectedContentLength > kMaximumManifestBytes) {
                throw UpdateCheckError(Code::manifestTooLarge);
            }
            // Reserves only what the head announced, capped at the limit, so a missing length
            // reserves nothing and an inflated one cannot over-allocate.
            body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.expectedContentLength.value_or(0),
                                                                           kMaximumManifestBytes)));
        });
    };
    handler.onData = [&](const std::uint8_t* data, std::size_t size) {
        return failure.guard([&] {
            // Written as a subtraction so it cannot overflow; body.size() never exceeds the limit,
            // and holding 1048000 bytes leaves room for only 576 more.
            if (size > kMaximumManifestBytes - body.size()) throw UpdateCheckError(Code::manifestTooLarge);
            body.insert(body.end(), data, data + size);
        });
    };

    const HttpResponseHead head = failure.run([&] { return session_->stream(request, handler); });
    // A client that reports a response without handing over its head still gets the same checks.
    if (!update_transfer::isAcceptableResponse(head)) throw UpdateCheckError(Code::feedUnreachable);
    return body;
}

}  // namespace vintrel
