/*
 * Serves requests from routes keyed by exact URL, and records every request and the body bytes
 * delivered per URL under one mutex. stream plays out a transfer: it passes the head to onHead and
 * then the body, in pieces, to onData, failing with curl-like errors where a route asks it to.
 * send gathers the body by passing stream a handler that collects it.
 */
#include "support/ScriptedHttpClient.h"

#include <algorithm>

#include "core/platform/Error.h"

namespace vintrel::test {

namespace {

// Codes follow curl's: 6 unresolved host, 7 connection failure, 18 partial transfer, 23 write
// error.
SystemError transferError(int code, const std::string& message) { return SystemError("curl", code, message); }

}  // namespace

void ScriptedHttpClient::route(const std::string& url, Reply reply) {
    std::lock_guard lock(mutex_);
    // A later route for the same URL replaces the earlier one.
    routes_[url] = std::move(reply);
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedHttpClient::requestCount(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const HttpRequest& r) { return r.url == url; }));
}

std::uint64_t ScriptedHttpClient::deliveredBodyBytes(const std::string& url) const {
    std::lock_guard lock(mutex_);
    const auto found = delivered_.find(url);
    return found == delivered_.end() ? 0 : found->second;
}

HttpResponse ScriptedHttpClient::send(const HttpRequest& request) {
    HttpResponse response;
    HttpStreamHandler handler;
    handler.onHead = [](const HttpResponseHead&) { return true; };
    handler.onData = [&](const std::uint8_t* data, std::size_t size) {
        response.body.insert(response.body.end(), data, data + size);
        return true;
    };
    // Only the head part of response is overwritten, so the body that onData collected stays.
    static_cast<HttpResponseHead&>(response) = stream(request, handler);
    return response;
}

HttpResponseHead ScriptedHttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) {
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // The request is recorded even when it then fails.
        requests_.push_back(request);
        const auto found = routes_.find(request.url);
        if (found == routes_.end()) throw transferError(6, "Could not resolve host: " + request.url);
        // The reply is copied so the lock is released while handlers run; a route changed
        // meanwhile affects only later requests.
        reply = found->second;
    }
    if (reply.transportFailure) throw transferError(7, "Failed to connect to " + request.url);

    HttpResponseHead head;
    head.status = reply.status;
    head.headers = reply.headers;
    // An empty finalUrl stands for no redirect.
    head.finalUrl = reply.finalUrl.empty() ? request.url : reply.finalUrl;
    head.expectedContentLength = reply.contentLength;
    if (handler.onHead && !handler.onHead(head)) throw transferError(23, "Failure writing output to destination");

    // An explicit body wins; otherwise bodySize bytes of the fill value are generated.
    const std::uint64_t total = reply.body.empty() ? reply.bodySize : reply.body.size();
    // The piece is at least one byte, so a chunkBytes of 0 still makes progress.
    std::vector<std::uint8_t> piece(std::max<std::size_t>(1, reply.chunkBytes));
    std::uint64_t sent = 0;
    while (sent < total) {
        // With a body of 10, chunkBytes 4 and failAfterBytes 6, pieces of 4 and then 2 (capped at
        // 6 - 4) are delivered, and then sent = 6 throws code 18; a limit of 0 throws before any
        // data, and a limit of total or more never throws.
        if (reply.failAfterBytes && sent >= *reply.failAfterBytes) {
            throw transferError(18, "transfer closed with outstanding read data remaining");
        }
        std::uint64_t size = std::min<std::uint64_t>(piece.size(), total - sent);
        if (reply.failAfterBytes) size = std::min(size, *reply.failAfterBytes - sent);
        const std::uint8_t* data = piece.data();
        if (!reply.body.empty()) {
            data = reply.body.data() + sent;
        } else {
            // Only the first size bytes of piece are refilled and passed on.
            std::fill(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size), reply.fill);
        }
        if (handler.onData && !handler.onData(data, static_cast<std::size_t>(size))) {
            throw transferError(23, "Failure writing output to destination");
        }
        sent += size;
        {
            std::lock_guard lock(mutex_);
            // Bytes are counted only after the handler has accepted the piece.
            delivered_[request.url] += size;
        }
        // The hook runs outside the lock after each piece, so a test can act in the middle of a
        // transfer.
        if (afterEachPiece) afterEachPiece();
    }
    return head;
}

}  // namespace vintrel::test
