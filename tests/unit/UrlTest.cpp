#include "core/platform/Url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace vintrel {
namespace {

TEST(UrlTest, ParsesTheParts) {
    const auto url = Url::parse("HTTPS://user:pw@Example.COM:8443/a/b?x=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_EQ(url->query(), "x=1");

    const auto bare = Url::parse("http://127.0.0.1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->user(), std::nullopt);
    EXPECT_EQ(bare->password(), std::nullopt);
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->path(), "/");

    // User information is present as soon as it is written, even empty: callers refuse credentials.
    const auto emptyPassword = Url::parse("https://user:@example.com");
    ASSERT_TRUE(emptyPassword);
    EXPECT_EQ(emptyPassword->user(), "user");
    EXPECT_EQ(emptyPassword->password(), "");
    const auto emptyUser = Url::parse("https://@example.com");
    ASSERT_TRUE(emptyUser);
    EXPECT_EQ(emptyUser->user(), "");
    EXPECT_EQ(emptyUser->password(), std::nullopt);

    const auto ipv6 = Url::parse("http://[::1]:5000/x");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host(), "[::1]");
    EXPECT_EQ(ipv6->port(), 5000);

    const auto file = Url::parse("file:///etc/passwd");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host(), "");
    EXPECT_EQ(file->path(), "/etc/passwd");

    // Non-ASCII text outside the host is taken as it stands; callers judge what it says.
    const auto unicodePath = Url::parse("https://cdn.example.com/\xc3\xa4/a\xe2\x80\x8b.zip?q=\xc3\xa4");
    ASSERT_TRUE(unicodePath);
    EXPECT_EQ(unicodePath->path(), "/\xc3\xa4/a\xe2\x80\x8b.zip");
}

TEST(UrlTest, RefusesTextThatIsNotAnAbsoluteUrl) {
    for (const char* text : {
             "", "not a url", "example.com/path", "https://", "http://exa mple.com", "://x", "http:/x",
             "https:///path", "https://?q", "mailto:someone@example.com", "1http://a", "ht_tp://a",
             // hosts that are not a plain name or a bracketed IPv6 address
             "http://a@b@c", "http://exa%6dple.com", "http://a!b.com", "http://ex{ample.com",
             "http://ex\xc3\xa4mple.com", "http://[::1", "http://[::g]", "http://[::1]x", "http://[fe80::1%25eth0]/",
             "http://[127.0.0.1]", "http://:80/",
             // ports
             "http://a:65536", "http://a:8x", "http://a:-1", "http://a:99999999999999999999",
             // characters the syntax does not allow where they stand, and bad escapes
             "http://a/%zz", "http://a/%4", "http://a/b#c#d", "http://a/\"q\"", "http://a/<x>", "http://a/x?y=`",
             "http://us[er@a", "http://a/\x01", "file://host/etc/passwd"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    const auto ftp = Url::parse("ftp://files.example.com/x");
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->scheme(), "ftp");
}

TEST(UrlTest, StringIsRebuiltFromTheParts) {
    struct Case {
        const char* text;
        const char* expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"HTTPS://Api.Example.com", "https://Api.Example.com/"},
             {"http://a:0080", "http://a:80/"},
             {"http://a:/x", "http://a/x"},
             {"http://a/b/../c/./d", "http://a/c/d"},
             {"http://a/b/..", "http://a/"},
             {"http://a/../../x/", "http://a/x/"},
             {"http://a/b/.hidden/..x", "http://a/b/.hidden/..x"},
             {"http://u:p@a/b?c=%20d&e#frag", "http://u:p@a/b?c=%20d&e#frag"},
             {"http://a?q", "http://a/?q"},
         }) {
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->string(), c.expected) << c.text;
    }
}

TEST(UrlTest, AppendingPathComponentUsesExactlyOneSlash) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"https://api.example.com", "v1/provider/me", "https://api.example.com/v1/provider/me"},
             {"https://api.example.com/", "v1/provider/me", "https://api.example.com/v1/provider/me"},
             {"https://api.example.com/base", "v1/x", "https://api.example.com/base/v1/x"},
             {"https://api.example.com/base/", "/v1/x", "https://api.example.com/base/v1/x"},
             {"http://127.0.0.1:8080/a?q=1", "b", "http://127.0.0.1:8080/a/b"},
         }) {
        EXPECT_EQ(Url::parse(c.base)->appendingPathComponent(c.component).string(), c.expected) << c.base;
    }
}

// What libcurl makes of a URL, part by part (nothing when it refuses it).
struct CurlParts {
    std::string scheme, host, path;
    std::optional<std::string> user, password, port, query;
};

std::optional<std::string> curlPart(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

std::optional<CurlParts> curlParse(const std::string& text) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    CurlParts parts;
    parts.scheme = curlPart(handle.get(), CURLUPART_SCHEME).value_or("");
    parts.host = curlPart(handle.get(), CURLUPART_HOST).value_or("");
    parts.path = curlPart(handle.get(), CURLUPART_PATH).value_or("");
    parts.user = curlPart(handle.get(), CURLUPART_USER);
    parts.password = curlPart(handle.get(), CURLUPART_PASSWORD);
    parts.port = curlPart(handle.get(), CURLUPART_PORT);
    parts.query = curlPart(handle.get(), CURLUPART_QUERY);
    return parts;
}

// libcurl writes numeric IPv4 hosts ("127.1", "0x7f.0.0.1") and IPv6 addresses in their shortest
// form; the parser keeps them as written. Both name the same address.
bool sameHost(const std::string& ours, const std::string& curls) {
    if (ours == curls) return true;
    in_addr a{}, b{};
    if (inet_aton(ours.c_str(), &a) == 1 && inet_aton(curls.c_str(), &b) == 1) return a.s_addr == b.s_addr;
    if (ours.size() > 2 && curls.size() > 2 && ours.front() == '[' && curls.front() == '[') {
        in6_addr x{}, y{};
        const auto inside = [](const std::string& h) { return h.substr(1, h.size() - 2); };
        return inet_pton(AF_INET6, inside(ours).c_str(), &x) == 1 && inet_pton(AF_INET6, inside(curls).c_str(), &y) == 1 &&
               std::memcmp(&x, &y, sizeof x) == 0;
    }
    return false;
}

// The URL a caller checked is the URL the network layer requests: whatever the parser accepts,
// libcurl must accept too and find the same scheme, host, port, credentials, path and query in it.
// (The parser is stricter than libcurl: what only libcurl accepts is refused here, which is safe.)
TEST(UrlTest, WhatItAcceptsLibcurlReadsTheSameWay) {
    const std::vector<std::string> seeds = {
        "https://api.example.com/v1/provider/me?x=1#top",
        "http://user:secret@127.0.0.1:8080/a/../b/./c?q=%41",
        "http://[::1]:5000/",
        "http://[2001:db8::7]/x",
        "https://host.example:443",
        "file:///etc/hosts",
        "custom+scheme.x-y://h_1~/p:@!$&'()*+,;=/q?/?:@#f/?",
        "http://localhost./",
        "http://0x7f.1/",
        "http://a/..%2f../",
    };
    // Characters that mean something to one parser or the other.
    constexpr std::string_view kAlphabet = ":/@?#[]%.-_~!$&'()*+,;=09afxAFZ\\\"<>{}|^`\x7f \xc3\xa4";
    std::mt19937 random(20261215);
    std::size_t accepted = 0;
    for (int round = 0; round < 40'000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits; ++edit) {
            const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            const char c = kAlphabet[random() % kAlphabet.size()];
            switch (random() % 3) {
                case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                case 1:
                    if (at < text.size()) text[at] = c;
                    break;
                default:
                    if (at < text.size()) text.erase(at, 1);
                    break;
            }
        }
        const auto ours = Url::parse(text);
        if (!ours) continue;
        ++accepted;
        SCOPED_TRACE(text + " read as " + ours->string());
        const auto curls = curlParse(ours->string());
        ASSERT_TRUE(curls) << "libcurl refuses it";
        EXPECT_EQ(ours->scheme(), curls->scheme);
        EXPECT_TRUE(sameHost(ours->host(), curls->host)) << ours->host() << " against " << curls->host;
        EXPECT_EQ(ours->port() ? std::optional(std::to_string(*ours->port())) : std::nullopt, curls->port);
        EXPECT_EQ(ours->user(), curls->user);
        EXPECT_EQ(ours->password(), curls->password);
        EXPECT_EQ(ours->path(), curls->path);
        EXPECT_EQ(ours->query(), curls->query);
        if (HasFailure()) return;
    }
    // The mutations must leave enough URLs whole for the comparison to mean something.
    EXPECT_GT(accepted, 5'000u);
}

}  // namespace
}  // namespace vintrel
