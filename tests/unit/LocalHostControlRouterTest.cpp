/*
 * Runs LocalHostControlRouter::route over a table of requests and compares a short text form of
 * each result with the expected text. requestOf builds an HTTPRequest from a method, a path and a
 * Carried set of headers and body. described turns the Route it gets back (an HTTPResponse, a
 * snapshot request or an action) into one string. Every case is routed against kToken. When a
 * request breaks several rules, the earliest check decides the answer, as the first case shows
 * with both a foreign Host and chunked framing. A second test checks that an empty expected token
 * admits no request, whether the sent header is empty or missing.
 */
#include "core/connectivity/LocalHostControlRouter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/connectivity/LocalHostControlPage.h"

namespace vintrel {
namespace {

using Route = LocalHostControlRouter::Route;

// The expected token the router gets in every table case; the one-byte change, the extra byte and
// the dropped first byte in the table are all made from it.
const std::string kToken(43, 'k');
const std::string kHost = "127.0.0.1:8080";
// The Origin a POST must carry: the http scheme with the loopback Host. The same host under https
// is refused in the table.
const std::string kOrigin = "http://127.0.0.1:8080";

// What a request carries besides its method and path; every header is the trusted one unless a case
// says otherwise (nothing: the header is left out).
struct Carried {
    // With these defaults a request passes every check, so each case sets only the field it is
    // about.
    std::optional<std::string> host = kHost;
    std::optional<std::string> token = kToken;
    std::optional<std::string> origin = kOrigin;
    std::string body = {};
    std::optional<std::string> transferEncoding = std::nullopt;
    // This records a second Host in repeatedHeaders rather than storing a second value, since
    // headers keeps a single value per name.
    bool hostTwice = false;
};

// One request as the parser would hand it over, and what it must get.
struct Case {
    std::string method;
    std::string path;
    std::string expected;
    Carried carried = {};
};

HTTPRequest requestOf(const std::string& method, const std::string& path, const Carried& c) {
    HTTPRequest request;
    request.method = method;
    request.path = path;
    // Headers are stored under lowercase names. A nullopt field leaves the header out entirely,
    // which differs from sending it empty.
    if (c.host) request.headers["host"] = *c.host;
    if (c.hostTwice) request.repeatedHeaders.insert("host");
    if (c.token) request.headers["x-vintrel-local-token"] = *c.token;
    if (c.origin) request.headers["origin"] = *c.origin;
    if (c.transferEncoding) request.headers["transfer-encoding"] = *c.transferEncoding;
    request.body.assign(c.body.begin(), c.body.end());
    return request;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    // Joins with commas between ids and none at the end: {"a","b"} gives "a,b", and an empty list
    // gives "".
    for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

// The route in a few words: "<status> <body>" for an answer ("200 page" for the page with its two
// headers), "snapshot", or the action with what it carries.
std::string described(const Route& route) {
    // An answer counts as "page" only if its content type, its body and both security headers
    // match. A page that lacks one of these prints its full HTML instead and fails the comparison.
    if (const auto* response = std::get_if<HTTPResponse>(&route)) {
        const std::string body(response->body.begin(), response->body.end());
        const bool page = response->contentType == "text/html; charset=utf-8" && body == localHostControlPage() &&
                          response->extraHeaders.contains("Content-Security-Policy") &&
                          response->extraHeaders.at("Referrer-Policy") == "no-referrer";
        return std::to_string(response->status) + " " + (page ? "page" : body);
    }
    if (std::holds_alternative<LocalHostControlRouter::SnapshotRequest>(route)) return "snapshot";
    const auto& action = std::get<LocalHostControlAction>(route);
    switch (action.kind) {
        case LocalHostControlAction::Kind::pair:
            // The code is printed exactly as carried, spaces included: the body's " vt_pair_abc "
            // gives "pair  vt_pair_abc ", with two spaces after pair.
            return "pair " + action.pairingCode;
        case LocalHostControlAction::Kind::rerunBenchmarks:
            // A missing body and {"tests":[]} both expect "rerun unselected" in the table, so the
            // router leaves testIDs unset for an empty list.
            return "rerun " + (action.testIDs ? joined(*action.testIDs) : "unselected");
        case LocalHostControlAction::Kind::start:
            return "start";
        case LocalHostControlAction::Kind::togglePause:
            return "togglePause";
        case LocalHostControlAction::Kind::stop:
            return "stop";
    }
    // Reached only if kind holds a value outside the enumerators handled above.
    return "?";
}

TEST(LocalHostControlRouterTest, TheFirstCheckThatRefusesAnswersAndTheRestRoute) {
    std::string oneOff = kToken;
    // Same length as kToken and differing at one middle byte, so matching a prefix or comparing
    // lengths alone cannot pass.
    oneOff[20] = 'j';
    // Each expected answer is the status followed by the JSON body, as described prints them.
    const std::string notFound = R"(404 {"error":"not_found"})";
    const std::string unauthenticated = R"(401 {"error":"not_authenticated"})";
    const std::string badOrigin = R"(403 {"error":"invalid_origin"})";
    // Some rows show that the token and Origin checks apply to any path under /api/ before the
    // route table is consulted. An unknown POST path gets 403 for a bad Origin, and an unknown GET
    // path gets 401 for an empty token. Bare "/api" is a plain 404 with no token at all.
    const Case cases[] = {
        // Framing comes first, then one loopback Host, then the page, then the token, then the Origin.
        {"GET",
         "/api/status",
         "400 Transfer-Encoding not supported",
         {.host = "192.168.1.2", .transferEncoding = "chunked"}},
        {"POST", "/api/start", "400 Transfer-Encoding not supported", {.transferEncoding = "identity"}},
        {"GET", "/", "400 Duplicate Host header", {.token = std::nullopt, .hostTwice = true}},
        {"GET", "/", "421 Loopback Host header required", {.host = "192.168.1.2"}},
        {"GET", "/api/status", "421 Loopback Host header required", {.host = std::nullopt}},
        {"GET", "/favicon.ico", "421 Loopback Host header required", {.host = "localhost.attacker.example"}},
        {"GET", "/", "200 page", {.token = std::nullopt, .origin = std::nullopt}},
        {"GET", "/", "200 page", {.host = "LOCALHOST"}},
        {"GET", "/favicon.ico", notFound, {.token = std::nullopt}},
        {"POST", "/", notFound, {.token = std::nullopt}},
        {"GET", "/api", notFound, {.token = std::nullopt}},
        {"GET", "/api/status", unauthenticated, {.token = std::nullopt}},
        {"GET", "/api/status", unauthenticated, {.token = oneOff}},
        {"GET", "/api/status", unauthenticated, {.token = kToken + "x"}},
        {"GET", "/api/status", unauthenticated, {.token = kToken.substr(1)}},
        {"GET", "/api/nothing", unauthenticated, {.token = ""}},
        {"POST", "/api/stop", unauthenticated, {.token = std::nullopt, .origin = std::nullopt}},
        {"POST", "/api/stop", badOrigin, {.origin = std::nullopt}},
        {"POST", "/api/stop", badOrigin, {.origin = "https://127.0.0.1:8080"}},
        {"POST", "/api/nothing", badOrigin, {.origin = "http://evil.example"}},
        // A GET needs no Origin, and a foreign one does not matter to it.
        {"GET", "/api/status", "snapshot", {.origin = std::nullopt}},
        {"GET", "/api/status", "snapshot", {.origin = "http://evil.example"}},
        // The route table: method and path exactly.
        {"POST", "/api/start", "start"},
        {"POST", "/api/toggle-pause", "togglePause"},
        {"POST", "/api/stop", "stop"},
        {"POST", "/api/status", notFound},
        {"GET", "/api/start", notFound},
        {"PUT", "/api/stop", notFound},
        {"GET", "/api/", notFound},
        {"GET", "/api/status/", notFound},
        {"GET", "/api/STATUS", notFound},
        {"POST", "/api/pair", "pair  vt_pair_abc ", {.body = R"({"code":" vt_pair_abc ","extra":1})"}},
        {"POST", "/api/pair", R"(400 {"error":"invalid_pairing_request"})", {.body = R"({"code":5})"}},
        {"POST", "/api/pair", R"(400 {"error":"invalid_pairing_request"})"},
        {"POST", "/api/rerun-benchmarks", "rerun unselected"},
        {"POST", "/api/rerun-benchmarks", "rerun unselected", {.body = R"({"tests":[]})"}},
        {"POST", "/api/rerun-benchmarks", "rerun scratch_disk,q9", {.body = R"({"tests":["scratch_disk","q9"]})"}},
        {"POST",
         "/api/rerun-benchmarks",
         R"(400 {"error":"invalid_benchmark_request"})",
         {.body = R"({"tests":["Scratch_disk"]})"}},
    };
    // The structured binding takes the Case fields in their declaration order.
    for (const auto& [method, path, expected, carried] : cases) {
        // On failure the message prints each header, with "-" for an absent one, so the failing
        // row can be told apart from neighbours that share its method and path.
        EXPECT_EQ(described(LocalHostControlRouter::route(requestOf(method, path, carried), kToken)), expected)
            << method << " " << path << " host=" << carried.host.value_or("-")
            << " token=" << carried.token.value_or("-") << " origin=" << carried.origin.value_or("-")
            << " body=" << carried.body;
    }
}

TEST(LocalHostControlRouterTest, AnEmptyAccessTokenAuthenticatesNobody) {
    // constantTimeEqual treats two empty strings as equal (see the server test), so the router
    // must refuse an empty expected token by its own rule. It is tried here with an empty header
    // and with no header.
    for (const std::optional<std::string>& token : {std::optional<std::string>(""), std::optional<std::string>()}) {
        const auto request = requestOf("GET", "/api/status", {.token = token});
        EXPECT_EQ(described(LocalHostControlRouter::route(request, "")), R"(401 {"error":"not_authenticated"})");
    }
}

}  // namespace
}  // namespace vintrel
