#include "core/platform/Url.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(bare->path(), "/");
}

TEST(UrlTest, RefusesTextThatIsNotAnAbsoluteUrl) {
    for (const char* text : {"", "not a url", "example.com/path", "https://", "http://exa mple.com", "://x", "http:/x",
                             "https:///path", "https://?q", "mailto:someone@example.com"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    const auto ftp = Url::parse("ftp://files.example.com/x");
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->scheme(), "ftp");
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

}  // namespace
}  // namespace vintrel
