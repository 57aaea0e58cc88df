/*
 * Turns one parsed HTTP request into a Route: a ready response, a SnapshotRequest or a
 * LocalHostControlAction. A refusal carries either plain text (the framing and Host checks) or a
 * JSON body {"error": code]. The pairing and benchmark-rerun bodies are validated here before any
 * action is built.
 */
#include "core/connectivity/LocalHostControlRouter.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/connectivity/LocalHostControlPage.h"
#include "core/connectivity/LocalHostControlServer.h"
#include "core/platform/BoundedJson.h"

namespace vintrel {

namespace {

using ErrorBody = std::map<std::string, std::string>;

// The page shows the code of any refusal other than a 401 as its reason, for example not_found for
// a 404.
HTTPResponse errorResponse(int status, const std::string& code) {
    return HTTPResponse::encodable(status, ErrorBody{{"error", code}});
}

HTTPResponse pageResponse() {
    HTTPResponse response{200, "text/html; charset=utf-8", {}, {}};
    const auto& page = localHostControlPage();
    response.body.assign(page.begin(), page.end());
    // The policy lets the inline style and script run, lets fetches reach only this origin, blocks
    // all other loads and any framing of the page, and sends no referrer.
    response.extraHeaders = {
        {"Content-Security-Policy",
         "default-src 'none'; connect-src 'self'; img-src 'self' data:; style-src 'unsafe-inline'; "
         "script-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"}};
    return response;
}

// A pairing body is a JSON object with a text "code"; the code is passed on exactly as received.
std::optional<std::string> pairingCode(const Bytes& body) {
    // The size is checked before parsing. Anything that is not an object with a string "code" is
    // refused, so {"code":5} ends as 400 invalid_pairing_request; spaces are kept, and the page
    // trims the code before sending it.
    if (body.size() > static_cast<std::size_t>(HTTPRequest::kMaximumBodyLength)) return std::nullopt;
    const auto json = bounded_json::parse(body);
    if (!json.is_object()) return std::nullopt;
    const auto code = json.find("code");
    if (code == json.end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

}  // namespace

LocalHostControlRouter::Route LocalHostControlRouter::route(const HTTPRequest& request, std::string_view accessToken) {
    // Only Content-Length framing is read; a body sent any other way would be taken as empty.
    if (request.header("transfer-encoding")) return HTTPResponse::text(400, "Transfer-Encoding not supported");
    // Two Host lines could name two hosts; which one counts is for nobody to guess.
    if (request.headerRepeats("host")) return HTTPResponse::text(400, "Duplicate Host header");
    if (!request.hostIsLoopback()) return HTTPResponse::text(421, "Loopback Host header required");
    // The page itself needs no token: the token travels in the URL fragment, which the browser
    // does not send, and the page's script returns it in a header.
    if (request.method == "GET" && request.path == "/") return pageResponse();
    // Any other path outside "/api/", for example GET /favicon.ico, gets a 404 before the token is
    // looked at.
    if (!request.path.starts_with("/api/")) return errorResponse(404, "not_found");
    const bool authenticated =
        !accessToken.empty() &&
        LocalHostControlServer::constantTimeEqual(request.header("x-vintrel-local-token").value_or(""), accessToken);
    if (!authenticated) return errorResponse(401, "not_authenticated");
    // This check comes only after the token passes, so a POST with the right token but a
    // non-loopback Origin gets 403.
    if (request.method != "GET" && !request.originIsLoopback()) return errorResponse(403, "invalid_origin");

    const auto& method = request.method;
    const auto& path = request.path;
    if (method == "GET" && path == "/api/status") return SnapshotRequest{};
    if (method == "POST" && path == "/api/start") return LocalHostControlAction::start();
    if (method == "POST" && path == "/api/toggle-pause") return LocalHostControlAction::togglePause();
    if (method == "POST" && path == "/api/stop") return LocalHostControlAction::stop();
    if (method == "POST" && path == "/api/pair") {
        auto code = pairingCode(request.body);
        if (!code) return errorResponse(400, "invalid_pairing_request");
        return LocalHostControlAction::pair(std::move(*code));
    }
    if (method == "POST" && path == "/api/rerun-benchmarks") {
        using Body = LocalHostControlServer::BenchmarkRerunBody;
        auto rerun =
            LocalHostControlServer::parseBenchmarkRerunBody(std::string(request.body.begin(), request.body.end()));
        switch (rerun.kind) {
            case Body::Kind::invalid:
                return errorResponse(400, "invalid_benchmark_request");
            case Body::Kind::all:
                // A missing, null or empty tests list asks for all tests.
                return LocalHostControlAction::rerunBenchmarks(std::nullopt);
            case Body::Kind::selected:
                return LocalHostControlAction::rerunBenchmarks(std::move(rerun.tests));
        }
    }
    // Known API paths asked with another method also end here, for example GET /api/start.
    return errorResponse(404, "not_found");
}

}  // namespace vintrel
