/*
 * Integration tests that drive CurlHttpClient against in-process fake servers and check both sides
 * of each exchange: what the client returns, and what the server recorded. Failures go through
 * curlFailure, which turns a thrown SystemError into its curl code so that tests can compare it
 * with the CURLE_ constants. The tests cover methods, headers and bodies, TLS trust in a given
 * authority, redirect limits and schemes, streaming under a size cap, transfers the receiver ends,
 * idle and whole-transfer timeouts, and refused connections. Each test builds its own servers and
 * clients, so no state is carried from one test to the next.
 */
#include "core/platform/CurlHttpClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/platform/Error.h"
#include "support/FakeControlPlane.h"
#include "support/FileContents.h"
#include "support/SilentServer.h"
#include "support/TestCertificateAuthority.h"

namespace vintrel {
namespace {

using test::FakeControlPlane;
using test::ScriptedResponse;

using test::bytesOf;
using test::textOf;

// The curl code of the SystemError the call throws; -1 when it throws nothing.
template <typename Call>
int curlFailure(Call call) {
    // Only SystemError is caught, so any other exception escapes and fails the test. When nothing
    // is thrown, -1 is returned, a value no CURLE_ constant has.
    try {
        call();
    } catch (const SystemError& error) {
        // Every failure is also checked for the curl domain and a non-empty description, whichever
        // test makes it.
        EXPECT_EQ(error.domain(), "curl");
        EXPECT_FALSE(error.localizedDescription().empty());
        return error.code();
    }
    return -1;
}

// Only the URL is set, so method, headers and body keep HttpRequest's defaults. The servers script
// these routes under GET.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

TEST(CurlHttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
    FakeControlPlane server;
    // A scripted reply gives the status, body, content type and extra headers.
    server.respond("POST", "/echo", {201, R"({"ok":true})", "application/json", {{"X-Reply", "yes"}}});
    CurlHttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/echo";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
    request.body = bytesOf(R"({"code":"x"})");

    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(textOf(response.body), R"({"ok":true})");
    // Header lookup ignores case: the server sent X-Reply, and the test looks up x-reply. The same
    // holds for the recorded request headers below.
    EXPECT_EQ(response.header("x-reply"), "yes");
    EXPECT_EQ(response.finalUrl, server.baseUrl() + "/echo");
    EXPECT_TRUE(response.expectedContentLength.has_value());  // as sent, possibly compressed

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, R"({"code":"x"})");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("Authorization"), "Bearer abc");
    // The POST must reach the server without any Expect header.
    EXPECT_EQ(received[0].header("Expect"), std::nullopt);
}

TEST(CurlHttpClientTest, AnyStatusIsAResponseNotAnError) {
    FakeControlPlane server;
    server.respond("GET", "/gone", {500, "<html>oops</html>", "text/html", {}});
    CurlHttpClient client;
    const HttpResponse response = client.send(get(server.baseUrl() + "/gone"));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(textOf(response.body), "<html>oops</html>");
    // A path the fake has no script for comes back as its 404, again as a response and not a
    // throw.
    EXPECT_EQ(client.send(get(server.baseUrl() + "/unscripted")).status, 404);
}

TEST(CurlHttpClientTest, VerifiesTlsAgainstTheGivenAuthorityOnly) {
    test::TestCertificateAuthority ca;
    test::TestCertificateAuthority stranger("Unknown CA");
    FakeControlPlane server(ca);
    server.respond("GET", "/v1/provider/me", {200, "{}", "application/json", {}});
    const std::string url = server.baseUrl() + "/v1/provider/me";

    // This client trusts only the test authority's certificate file. The server must verify both
    // at its default base URL and through the host name localhost.
    CurlHttpClient trusting({ca.certificateFile()});
    EXPECT_EQ(trusting.send(get(url)).status, 200);
    EXPECT_EQ(trusting.send(get(server.baseUrl("localhost") + "/v1/provider/me")).status, 200);

    // A client given no authority file fails to verify the test server, and so does one that
    // trusts a different authority. Neither request reaches the server.
    CurlHttpClient system;
    EXPECT_EQ(curlFailure([&] { system.send(get(url)); }), CURLE_PEER_FAILED_VERIFICATION);
    CurlHttpClient wrongAuthority({stranger.certificateFile()});
    EXPECT_EQ(curlFailure([&] { wrongAuthority.send(get(url)); }), CURLE_PEER_FAILED_VERIFICATION);
    // The two requests counted are the trusting client's two successful GETs.
    EXPECT_EQ(server.requests().size(), 1u + 1u);  // only the trusting client's requests arrived
}

TEST(CurlHttpClientTest, FollowsRedirectsToAnotherHostWithoutItsCredentials) {
    FakeControlPlane origin;
    FakeControlPlane other;
    // The redirect points to a second server under another host name, so the credential must not
    // follow it.
    origin.respond("GET", "/start", {302, "", "text/plain", {{"Location", other.baseUrl("localhost") + "/end"}}});
    other.respond("GET", "/end", {200, "arrived", "text/plain", {}});
    CurlHttpClient client;
    HttpRequest request = get(origin.baseUrl() + "/start");
    request.headers = {{"Authorization", "Bearer vt_device_secret"}};

    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(textOf(response.body), "arrived");
    EXPECT_EQ(response.finalUrl, other.baseUrl("localhost") + "/end");
    EXPECT_EQ(response.header("Location"), std::nullopt);  // headers are the last response's
    ASSERT_EQ(other.requests().size(), 1u);
    // The Authorization header sent to the origin is absent at the other host.
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST(CurlHttpClientTest, RefusesEndlessAndNonHttpRedirects) {
    FakeControlPlane server;
    server.respond("GET", "/loop", {302, "", "text/plain", {{"Location", "/loop"}}});
    server.respond("GET", "/file", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
    server.respond("GET", "/ftp", {302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
    // The second option caps redirects at 3. The loop is followed three times, so the server sees
    // 4 requests: the first request and three redirects.
    CurlHttpClient client({std::nullopt, 3});
    EXPECT_EQ(curlFailure([&] { client.send(get(server.baseUrl() + "/loop")); }), CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(server.requests().size(), 4u);
    // Redirects to file and ftp URLs fail as unsupported protocols, and so does a file URL given
    // directly.
    EXPECT_EQ(curlFailure([&] { client.send(get(server.baseUrl() + "/file")); }), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curlFailure([&] { client.send(get(server.baseUrl() + "/ftp")); }), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curlFailure([&] { client.send(get("file:///etc/passwd")); }), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(CurlHttpClientTest, StreamsTheBodyAndNeverPassesTheSizeCap) {
    FakeControlPlane server;
    const std::string body(1000, 'x');
    // The same checks run with the script's chunk field at 0 and at 100, so the cap holds however
    // the fake sends the body.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{100}}) {
        server.respond("GET", "/big", {200, body, "application/octet-stream", {}, chunk});
        CurlHttpClient client;
        HttpRequest request = get(server.baseUrl() + "/big");

        std::size_t delivered = 0;
        int heads = 0;
        // The head callback must run exactly once, before any body bytes are delivered.
        HttpStreamHandler counter{[&](const HttpResponseHead& head) {
                                      ++heads;
                                      EXPECT_EQ(head.status, 200);
                                      EXPECT_EQ(delivered, 0u);
                                      return true;
                                  },
                                  [&](const std::uint8_t*, std::size_t size) {
                                      delivered += size;
                                      return true;
                                  }};
        // A cap equal to the 1000-byte body passes. With 999, the transfer fails with
        // CURLE_FILESIZE_EXCEEDED and at most 999 bytes ever reach the handler.
        request.maxResponseBytes = 1000;
        EXPECT_EQ(client.stream(request, counter).status, 200);
        EXPECT_EQ(delivered, 1000u);
        EXPECT_EQ(heads, 1);

        delivered = 0;
        request.maxResponseBytes = 999;
        EXPECT_EQ(curlFailure([&] { client.stream(request, counter); }), CURLE_FILESIZE_EXCEEDED) << chunk;
        EXPECT_LE(delivered, 999u);
    }
}

TEST(CurlHttpClientTest, ReceiverCanEndTheTransfer) {
    FakeControlPlane server;
    server.respond("GET", "/data", {200, std::string(500, 'y'), "text/plain", {}, 50});
    CurlHttpClient client;
    const HttpRequest request = get(server.baseUrl() + "/data");
    std::size_t pieces = 0;
    // The head callback is null. The body callback returns false on its first piece (++pieces < 1
    // gives 1 < 1), so the transfer aborts after exactly one piece.
    const HttpStreamHandler stopAfterOne{nullptr, [&](const std::uint8_t*, std::size_t) { return ++pieces < 1; }};
    EXPECT_EQ(curlFailure([&] { client.stream(request, stopAfterOne); }), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(pieces, 1u);
    // A head callback that returns false aborts the transfer before any body is read, even with no
    // body callback.
    const HttpStreamHandler refuseHead{[](const HttpResponseHead&) { return false; }, nullptr};
    EXPECT_EQ(curlFailure([&] { client.stream(request, refuseHead); }), CURLE_ABORTED_BY_CALLBACK);
}

TEST(CurlHttpClientTest, TheIdleLimitEndsAStalledTransferButNotASlowOne) {
    using namespace std::chrono_literals;
    FakeControlPlane server;
    // One byte every 100 ms for 5 s: longer than the idle limit in all, never near it between bytes.
    server.respond("GET", "/trickle", {200, std::string(50, 't'), "application/octet-stream", {}, 1, 100ms});
    // Ten bytes, then nothing for 30 s: well inside the whole-transfer limit, far past the idle one.
    server.respond("GET", "/stall", {200, std::string(20, 's'), "application/octet-stream", {}, 1, 0ms, 10, 30s});
    CurlHttpClient client;
    HttpRequest request = get(server.baseUrl() + "/trickle");
    // Trickle: 50 bytes at one per 100 ms take about 5 s in all. That exceeds the 2 s idle limit,
    // yet no single gap comes near it, and the 60 s total limit is never reached.
    request.idleTimeout = 2s;
    request.timeout = 60s;

    const HttpResponse slow = client.send(request);
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(textOf(slow.body), std::string(50, 't'));

    request.url = server.baseUrl() + "/stall";
    std::size_t delivered = 0;
    const HttpStreamHandler counter{nullptr, [&](const std::uint8_t*, std::size_t size) {
                                        delivered += size;
                                        return true;
                                    }};
    // The stall sends 10 bytes and then goes quiet for 30 s. The 2 s idle limit ends the transfer,
    // and exactly those 10 bytes were delivered.
    EXPECT_EQ(curlFailure([&] { client.stream(request, counter); }), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(delivered, 10u);

    // A peer that takes the connection and never answers is idle from the start.
    test::SilentServer silent;
    request.url = silent.url() + "/";
    // The silent peer accepts the connection and never sends anything, so 300 ms of idleness ends
    // the request.
    request.idleTimeout = 300ms;
    EXPECT_EQ(curlFailure([&] { client.send(request); }), CURLE_OPERATION_TIMEDOUT);
}

TEST(CurlHttpClientTest, TimeOutsAndRefusedConnectionsAreSystemErrors) {
    test::SilentServer silent;
    CurlHttpClient client;
    HttpRequest request = get(silent.url() + "/v1/provider/me");
    // A 300 ms whole-transfer limit ends the request to the silent peer, over plain HTTP and again
    // over https, where the handshake is never answered.
    request.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(curlFailure([&] { client.send(request); }), CURLE_OPERATION_TIMEDOUT);
    request.url = silent.url("https") + "/v1/provider/me";
    EXPECT_EQ(curlFailure([&] { client.send(request); }), CURLE_OPERATION_TIMEDOUT);

    // The port of a server destroyed at the end of the block is used, so the connection attempt is
    // refused.
    int closedPort = 0;
    {
        test::SilentServer gone;
        closedPort = gone.port();
    }
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    EXPECT_EQ(curlFailure([&] { client.send(request); }), CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace vintrel
