#include "core/connectivity/HTTPResponse.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vintrel {
namespace {

struct Unencodable {};
[[noreturn]] void to_json(nlohmann::ordered_json&, const Unencodable&) {
    throw std::runtime_error("cannot encode");
}

std::string bodyText(const HTTPResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST(HTTPResponseTest, WritesTheSevenFixedLinesThenExtraHeadersAndBody) {
    auto response = HTTPResponse::text(404, "gone");
    EXPECT_EQ(response.wireBytes(),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 4\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\n"
              "Connection: close\r\n"
              "\r\n"
              "gone");
    response.extraHeaders = {{"Referrer-Policy", "no-referrer"}};
    response.body.clear();
    EXPECT_EQ(response.wireBytes(),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 0\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\n"
              "Connection: close\r\n"
              "Referrer-Policy: no-referrer\r\n"
              "\r\n");
}

TEST(HTTPResponseTest, ReasonPhrases) {
    const std::pair<int, const char*> cases[] = {
        {200, "OK"},        {400, "Bad Request"},       {401, "Unauthorized"},        {403, "Forbidden"},
        {404, "Not Found"}, {413, "Payload Too Large"}, {421, "Misdirected Request"}, {500, "Error"},
        {201, "Error"}};
    for (const auto& [status, phrase] : cases) {
        EXPECT_EQ(HTTPResponse::reasonPhrase(status), phrase) << status;
        EXPECT_EQ(HTTPResponse::text(status, "").wireBytes().substr(0, 13 + std::string(phrase).size()),
                  "HTTP/1.1 " + std::to_string(status) + " " + phrase)
            << status;
    }
}

TEST(HTTPResponseTest, EncodableIsCompactJSONAndKeepsTheStatusWhenEncodingFails) {
    const auto ok = HTTPResponse::encodable(401, std::map<std::string, std::string>{{"error", "not_authenticated"}});
    EXPECT_EQ(ok.status, 401);
    EXPECT_EQ(ok.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(bodyText(ok), R"({"error":"not_authenticated"})");
    EXPECT_TRUE(ok.extraHeaders.empty());

    const auto failed = HTTPResponse::encodable(200, Unencodable{});
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(bodyText(failed), R"({"error":"encoding_failed"})");
    EXPECT_EQ(failed.body.size(), 27u);
}

TEST(HTTPResponseTest, TextThatIsNotUTF8IsSentWithReplacementCharacters) {
    const auto response = HTTPResponse::encodable(200, std::vector<std::string>{"ok", "bad \xFF byte"});
    EXPECT_EQ(bodyText(response), "[\"ok\",\"bad \xEF\xBF\xBD byte\"]");
}

}  // namespace
}  // namespace vintrel
