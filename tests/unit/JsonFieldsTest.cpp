/*
 * Checks JsonFields, which parses a JSON object and reads typed fields from it. It can rename
 * snake_case keys to camelCase, and reports failures as a DecodingError carrying a code.
 * ControlPlane's choice of error text for a rejected response, and its base URL check, are tested
 * alongside it.
 */
#include "core/platform/JsonFields.h"

#include <gtest/gtest.h>

#include "core/connectivity/ControlPlane.h"

namespace vintrel {
namespace {

TEST(JsonFieldsTest, ConvertsSnakeCaseKeysLikeTheClientDecoderDoes) {
    // Underscores split words and later words start upper case. With a split, the first word
    // becomes lower case (URL_path gives urlPath), while ramGB has no split and is kept. Leading
    // and trailing underscores stay, doubled inner ones collapse, and a key of only underscores is
    // kept.
    const std::pair<const char*, const char*> cases[] = {
        {"device_token", "deviceToken"}, {"max_slots", "maxSlots"},   {"ram_gb", "ramGb"},
        {"ram_g_b", "ramGB"},            {"ramGB", "ramGB"},          {"id", "id"},
        {"_private_key_", "_privateKey_"}, {"provider__earnings", "providerEarnings"}, {"___", "___"},
        {"URL_path", "urlPath"},         {"", ""},
    };
    for (const auto& [key, converted] : cases) EXPECT_EQ(JsonFields::convertFromSnakeCase(key), converted) << key;
}

TEST(JsonFieldsTest, RequiredFieldsAreStrictAboutPresenceAndType) {
    // fromSnakeCase also renames keys inside nested objects, so nestedPart and xY are read by
    // their converted names.
    const auto fields = JsonFields::parse(
        R"({"name":"n","count":3,"whole":3.0,"half":3.5,"flag":true,"none":null,"nested_part":{"x_y":"z"}})",
        JsonFields::Keys::fromSnakeCase);
    EXPECT_EQ(fields.string("name"), "n");
    EXPECT_EQ(fields.integer("count"), 3);
    // 3.0 has no fraction, so integer accepts it; 3.5 is rejected further down.
    EXPECT_EQ(fields.integer("whole"), 3);
    EXPECT_EQ(fields.number("half"), 3.5);
    EXPECT_TRUE(fields.boolean("flag"));
    EXPECT_EQ(fields.object("nestedPart").string("xY"), "z");
    // optionalString gives nullopt both for null and for a missing key, while string tells them
    // apart as valueNotFound and keyNotFound.
    EXPECT_EQ(fields.optionalString("none"), std::nullopt);
    EXPECT_EQ(fields.optionalString("absent"), std::nullopt);

    // Runs a call and returns the DecodingError code it throws, after checking the error has a
    // description.
    const auto codeOf = [](auto call) {
        try {
            call();
        } catch (const DecodingError& error) {
            EXPECT_FALSE(error.localizedDescription().empty());
            return error.code();
        }
        ADD_FAILURE() << "no decoding error";
        // Reached only after the failure is recorded; the code returned just satisfies the
        // lambda's return type.
        return DecodingError::Code::dataCorrupted;
    };
    using Code = DecodingError::Code;
    EXPECT_EQ(codeOf([&] { (void)fields.string("absent"); }), Code::keyNotFound);
    EXPECT_EQ(codeOf([&] { (void)fields.string("none"); }), Code::valueNotFound);
    EXPECT_EQ(codeOf([&] { (void)fields.string("count"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)fields.integer("half"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)fields.boolean("count"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)fields.optionalString("flag"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)fields.object("name"); }), Code::typeMismatch);
    // Text that is not JSON is dataCorrupted, while valid JSON whose top level is not an object is
    // typeMismatch.
    EXPECT_EQ(codeOf([] { (void)JsonFields::parse("<html>", JsonFields::Keys::exact); }), Code::dataCorrupted);
    EXPECT_EQ(codeOf([] { (void)JsonFields::parse("[1]", JsonFields::Keys::exact); }), Code::typeMismatch);

    // Lists of strings (stored configurations) and fields that keep a default when left out.
    const auto stored = JsonFields::parse(R"({"list":["a","b"],"empty":[],"mixed":["a",1],"text":"a","none":null,)"
                                          R"("big":18446744073709551615,"huge":1e30})",
                                          JsonFields::Keys::exact);
    EXPECT_EQ(stored.stringList("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stored.stringList("empty").empty());
    EXPECT_EQ(codeOf([&] { (void)stored.stringList("mixed"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)stored.stringList("text"); }), Code::typeMismatch);
    // 2^64 − 1 and 1e30 are valid JSON numbers that do not fit a signed 64-bit integer, so integer
    // reports typeMismatch.
    EXPECT_EQ(codeOf([&] { (void)stored.integer("big"); }), Code::typeMismatch);
    EXPECT_EQ(codeOf([&] { (void)stored.integer("huge"); }), Code::typeMismatch);
    EXPECT_TRUE(stored.hasValue("list"));
    // has counts a key set to null as present, while hasValue needs a value that is not null.
    EXPECT_TRUE(stored.has("none"));
    EXPECT_FALSE(stored.hasValue("none"));
    EXPECT_FALSE(stored.hasValue("absent"));

    // Keys::exact keeps keys as written, so only device_token is found.
    const auto exact = JsonFields::parse(R"({"device_token":"t"})", JsonFields::Keys::exact);
    EXPECT_FALSE(exact.has("deviceToken"));
    EXPECT_EQ(exact.string("device_token"), "t");
}

TEST(ControlPlaneTest, RejectionTextPrefersMessageThenErrorThenStatus) {
    // Each row is a status, a body and the expected text. message wins over error, and a null
    // message is skipped. A message of the wrong type makes the whole body unreadable, leaving
    // only HTTP and the status.
    const std::tuple<int, const char*, const char*> cases[] = {
        {409, R"({"error":"conflict","message":"Code already used"})", "Code already used"},
        {409, R"({"error":"conflict"})", "conflict"},
        {409, "<html><body>Conflict</body></html>", "HTTP 409"},
        {200, "{}", "HTTP 200"},
        {400, R"({"message":null,"error":"bad"})", "bad"},
        {400, R"({"message":42,"error":"bad"})", "HTTP 400"},  // a wrongly typed field spoils the body
        {502, "", "HTTP 502"},
        {401, R"({"message_text":"x","Error":"y"})", "HTTP 401"},  // keys are read exactly
    };
    for (const auto& [status, body, text] : cases) {
        // Copied into a std::string so the bytes can be taken from its begin and end.
        const std::string bodyText = body;
        EXPECT_EQ(ControlPlane::rejectionText(status, Bytes(bodyText.begin(), bodyText.end())), text) << body;
    }
}

TEST(ControlPlaneTest, BaseUrlMustBeHttpOrHttpsWithAHost) {
    // The scheme matches regardless of case, and a port and path may follow the host.
    for (const char* good : {"https://api.vintrel.com", "http://127.0.0.1:8080/api/", "HTTPS://Example.com"}) {
        EXPECT_TRUE(ControlPlane::baseUrl(good).has_value()) << good;
    }
    // Each is refused: another scheme, a scheme with no host, no scheme at all, an empty string, a
    // leading space and a mailto link.
    for (const char* bad : {"ftp://api.vintrel.com", "https://", "file:///etc", "api.vintrel.com", "", " https://a.b",
                            "mailto:someone@vintrel.com"}) {
        EXPECT_FALSE(ControlPlane::baseUrl(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vintrel
