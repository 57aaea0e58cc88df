#include "core/connectivity/HTTPRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace vintrel {
namespace {

std::optional<HTTPRequest> parse(const std::string& text) {
    return HTTPRequest::parseIfComplete(text);
}

HTTPRequest withHeader(const std::string& name, const std::string& value) {
    HTTPRequest request;
    request.headers[name] = value;
    return request;
}

TEST(HTTPRequestTest, ParsesMethodPathHeadersAndBody) {
    const auto request = parse(
        "post /api/pair?x=1&y=2 HTTP/1.1\r\n"
        "Host: 127.0.0.1:9\r\n"
        " \t X-Vintrel-Local-Token \t :  \u00A0abc def \t\r\n"
        "no colon here\r\n"
        "X-Twice: first\r\n"
        "x-twice: second\r\n"
        "Content-Length: 5\r\n\r\n"
        "hello and more");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/pair");
    EXPECT_EQ(request->header("x-vintrel-local-token"), "abc def");
    EXPECT_EQ(request->header("x-twice"), "second");
    // The repetition itself is kept for the rules that refuse it.
    EXPECT_TRUE(request->headerRepeats("x-twice"));
    EXPECT_FALSE(request->headerRepeats("host"));
    EXPECT_FALSE(request->headerRepeats("x-vintrel-local-token"));
    EXPECT_EQ(request->header("host"), "127.0.0.1:9");
    EXPECT_EQ(request->headers.size(), 4u);
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), "hello");
}

TEST(HTTPRequestTest, RequestLineSplitsIntoAtMostThreeParts) {
    struct Case {
        const char* line;
        const char* method;  // nullptr: not a request
        const char* path;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1", "GET", "/"},
        {"GET /api/status?x=1 HTTP/1.1", "GET", "/api/status"},
        {"  GET   /a   HTTP/1.1 trailing words", "GET", "/a"},
        {"GET /?only-query HTTP/1.1", "GET", "/"},
        {"GET /%2e%2e/x HTTP/1.1", "GET", "/%2e%2e/x"},
        {"GET /", nullptr, nullptr},
        {"GET / ", nullptr, nullptr},
        {"GET", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"GET api/status HTTP/1.1", nullptr, nullptr},
        {"GET * HTTP/1.1", nullptr, nullptr},
        {"GET http://127.0.0.1/ HTTP/1.1", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto request = parse(std::string(c.line) + "\r\nHost: localhost\r\n\r\n");
        if (c.method == nullptr) {
            EXPECT_FALSE(request) << c.line;
            continue;
        }
        ASSERT_TRUE(request) << c.line;
        EXPECT_EQ(request->method, c.method) << c.line;
        EXPECT_EQ(request->path, c.path) << c.line;
    }
}

TEST(HTTPRequestTest, RefusesANulInTheTargetAndInvalidUTF8) {
    EXPECT_FALSE(parse(std::string("GET /a\0b HTTP/1.1\r\n\r\n", 20)));
    EXPECT_FALSE(parse("GET /\xC3\x28 HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nX: \xED\xA0\x80\r\n\r\n"));  // a surrogate
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nX: \xC0\xAF\r\n\r\n"));      // an overlong slash
    const auto unicode = parse("GET /caf\xC3\xA9 HTTP/1.1\r\nX: \xF0\x9F\x98\x80\r\n\r\n");
    ASSERT_TRUE(unicode);
    EXPECT_EQ(unicode->path, "/caf\xC3\xA9");
    // Invalid bytes in the body do not matter: the body is never decoded.
    EXPECT_TRUE(parse("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xFF\xFE"));
}

// A length over the limit never completes; it is announced as oversized once the headers are in,
// so the server can refuse it without waiting for a body it would not take.
TEST(HTTPRequestTest, ContentLengthDecidesCompletenessAndLimits) {
    struct Case {
        std::string contentLength;  // empty: header absent
        std::size_t bodyBytes;
        bool complete;
        std::size_t expectedBody;
        bool oversized = false;
    };
    const Case cases[] = {
        {"", 10, true, 0},
        {"0", 0, true, 0},
        {"5", 4, false, 0},
        {"5", 5, true, 5},
        {"+5", 5, true, 5},
        {"8192", 8192, true, 8192},
        {"8192", 8191, false, 0},
        {"8193", 8193, false, 0, true},
        {"8193", 0, false, 0, true},
        {"-1", 100, false, 0},
        {"-0", 0, true, 0},
        {"abc", 0, true, 0},
        {"5 ", 0, false, 0},  // trimmed to "5": five bytes are needed
        {"1e3", 0, true, 0},
        {"99999999999999999999", 0, true, 0},
        {"-99999999999999999999", 0, true, 0},
        {"-9223372036854775808", 0, false, 0},
        {"9223372036854775807", 0, false, 0, true},
    };
    for (const auto& c : cases) {
        std::string text = "POST /api/pair HTTP/1.1\r\n";
        if (!c.contentLength.empty()) text += "Content-Length: " + c.contentLength + "\r\n";
        text += "\r\n" + std::string(c.bodyBytes, 'b');
        const auto request = parse(text);
        ASSERT_EQ(request.has_value(), c.complete) << "'" << c.contentLength << "' " << c.bodyBytes;
        if (request) {
            EXPECT_EQ(request->body.size(), c.expectedBody) << c.contentLength;
        }
        EXPECT_EQ(HTTPRequest::declaresOversizedBody(text), c.oversized) << c.contentLength;
    }
    // Until the header block ends, nothing is announced.
    EXPECT_FALSE(HTTPRequest::declaresOversizedBody("POST /api/pair HTTP/1.1\r\nContent-Length: 8193\r\n"));
}

TEST(HTTPRequestTest, ParsesOnlyOnceTheLastByteOfASplitRequestArrives) {
    const std::string whole =
        "POST /api/pair HTTP/1.1\r\nHost: localhost\r\nContent-Length: 13\r\n\r\n{\"code\":\"ab\"}";
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(parse(whole.substr(0, size))) << size;
    }
    const auto request = parse(whole);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), "{\"code\":\"ab\"}");
}

TEST(HTTPRequestTest, HostIsLoopbackOnlyForLocalhostAnd127001) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LOCALHOST:1234", true},
        {"LocalHost:", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"127.0.0.1:anything at all", true},
        {"localhost.attacker.example", false},
        {"localhost.", false},
        {"localhost.:80", false},
        {"localhostx", false},
        {"127.0.0.2", false},
        {"127.0.0.1.nip.io", false},
        {"127.1", false},
        {"[::1]", false},
        {"[::1]:8080", false},
        {"::1", false},
        {"0.0.0.0", false},
        {"192.168.1.2", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withHeader("host", c.host).hostIsLoopback(), c.loopback) << c.host;
    }
    EXPECT_FALSE(HTTPRequest{}.hostIsLoopback());
}

TEST(HTTPRequestTest, OriginIsLoopbackOnlyForPlainHttpOnTheLoopbackNames) {
    struct Case {
        const char* origin;
        bool loopback;
    };
    const Case cases[] = {
        {"http://localhost:5000", true},
        {"http://127.0.0.1", true},
        {"http://localhost", true},
        {"http://127.0.0.1:1", true},
        {"https://localhost:5000", false},
        {"https://127.0.0.1", false},
        {"http://[::1]:5000", false},
        {"http://[::1]", false},
        {"null", false},
        {"", false},
        {"http://localhost.attacker.example", false},
        {"http://127.0.0.2", false},
        {"http://127.0.0.1.nip.io", false},
        {"http://LOCALHOST", false},
        {"ws://localhost", false},
        {"file://", false},
        {"localhost:5000", false},
        // Spellings a URL parser would normalise into a loopback name are not those names.
        {"http://127.1", false},
        {"http://127.0.1:8080", false},
        {"http://0x7f.0.0.1", false},
        {"http://2130706433", false},
        {"http://%6cocalhost", false},
        {"http://127.0.0.%31", false},
        {"HTTP://localhost", false},
        {"Http://127.0.0.1", false},
        {"http://localhost./", false},
        {"http://localhost:5000/", true},
        // User information in front of a loopback host: no browser sends it, and the host it
        // seems to name is not the one a reader may take it for.
        {"http://evil.example@127.0.0.1:5000", false},
        {"http://user:secret@localhost", false},
        {"http://@localhost", false},
        {"http://127.0.0.1@evil.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withHeader("origin", c.origin).originIsLoopback(), c.loopback) << c.origin;
    }
    EXPECT_FALSE(HTTPRequest{}.originIsLoopback());
    // Two Origin lines are no single origin, even when the last one is the loopback's.
    const auto twice = HTTPRequest::parseIfComplete(
        "POST /api/stop HTTP/1.1\r\nOrigin: http://evil.example\r\nOrigin: http://127.0.0.1\r\n\r\n");
    ASSERT_TRUE(twice);
    EXPECT_FALSE(twice->originIsLoopback());
}

}  // namespace
}  // namespace vintrel
