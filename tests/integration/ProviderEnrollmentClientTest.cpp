/*
 * Integration tests for ProviderEnrollmentClient::claim against a scripted POST
 * /v1/provider/enrollment-claims, each run once over HTTP and once over HTTPS. The fixture builds
 * a client with a fixed hardware snapshot and host name, and with a free-disk figure that a test
 * can leave unknown; the server is scripted with a 201 result body built by resultBody. The tests
 * check the request body and its key order, joining the endpoint to a base path, argument checks
 * and their order, trimming of the code, strict decoding of the result, rejection texts, a
 * cross-host redirect, and transport failures reported as curl codes.
 */
#include "core/connectivity/ProviderEnrollmentClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/platform/DecodingError.h"
#include "support/ControlPlaneTestBed.h"
#include "support/ErrorCodeOf.h"
#include "support/SilentServer.h"

namespace vintrel {
namespace {

using EnrollmentError = ProviderEnrollmentClient::EnrollmentError;
using test::ScriptedResponse;

constexpr const char* kEnrollmentPath = "/v1/provider/enrollment-claims";
// vt_pair_ plus 16 characters makes 24; the local-checks test shows 23 characters refused.
const std::string kCode = "vt_pair_0123456789abcdef";  // 24 characters

// ramKey renames the device's memory field, and extra is appended after the device object; passing
// "" drops "recovered" entirely.
std::string resultBody(const std::string& token, const std::string& ramKey = "ram_gb",
                       const std::string& extra = R"(,"recovered":false)") {
    return R"({"device_token":")" + token + R"(","device":{"id":"dev_1","hostname":"Studio","chip":"Apple M2",")" +
           ramKey + R"(":16,"pool":"general","region":"eu-west","max_slots":2})" + extra + "}";
}

class ProviderEnrollmentClientTest : public ::testing::TestWithParam<bool> {
protected:
    // 123.5 is the default free-disk figure; std::nullopt tests that disk_free_gb is left out of
    // the body.
    ProviderEnrollmentClient client(std::optional<double> diskFreeGB = 123.5) {
        ProviderEnrollmentClient::Options options;
        options.http = bed.http;
        // The lambda copies diskFreeGB, so it can outlive this call.
        options.hardware = [diskFreeGB] { return HostHardwareSnapshot{"Apple M2", 16, diskFreeGB}; };
        options.hostName = [] { return std::string("Studio"); };
        return ProviderEnrollmentClient(options);
    }

    void answer(int status, const std::string& body, const std::string& type = "application/json") {
        bed.server->respond("POST", kEnrollmentPath, ScriptedResponse{status, body, type, {}});
    }

    // Every claim sends agent version "0.1.14".
    ProviderEnrollmentClient::Result claim(const std::string& base, const std::string& code = kCode) {
        return client().claim(base, code, "0.1.14");
    }

    test::ControlPlaneTestBed bed{GetParam()};
};

TEST_P(ProviderEnrollmentClientTest, PostsTheClaimAndReturnsTheIssuedToken) {
    answer(201, resultBody("vt_device_abc", "ram_gb", R"(,"recovered":true)"));
    const auto result = claim(bed.server->baseUrl());

    // The aggregate follows the Result's field order: token, then device id, hostname, chip,
    // ramGB, pool, region and slots, then recovered.
    const ProviderEnrollmentClient::Result expected{
        "vt_device_abc", {"dev_1", "Studio", "Apple M2", 16, "general", "eu-west", 2}, true};
    EXPECT_EQ(result, expected);
    const auto requests = bed.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kEnrollmentPath);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // ordered_json keeps keys in their parsed order, so the dump comparison below checks that the
    // client writes code, hostname, chip, ram_gb, disk_free_gb and agent_version in that order.
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    const auto expectedBody = nlohmann::ordered_json::parse(
        R"({"code":"vt_pair_0123456789abcdef","hostname":"Studio","chip":"Apple M2","ram_gb":16,)"
        R"("disk_free_gb":123.5,"agent_version":"0.1.14"})");
    EXPECT_EQ(body, expectedBody);
    EXPECT_EQ(body.dump(), expectedBody.dump());  // same key order
}

TEST_P(ProviderEnrollmentClientTest, EndpointAppendsToTheBasePathWithOneSlash) {
    answer(201, resultBody("vt_device_abc"));
    bed.server->respond("POST", std::string("/api") + kEnrollmentPath,
                        ScriptedResponse{201, resultBody("vt_device_abc")});
    // "" and "/" must reach /v1/provider/enrollment-claims; "/api" and "/api/" must reach
    // /api/v1/provider/enrollment-claims, with no doubled slash.
    for (const std::string suffix : {"", "/", "/api", "/api/"}) claim(bed.server->baseUrl() + suffix);
    std::vector<std::string> paths;
    for (const auto& request : bed.server->requests()) paths.push_back(request.path);
    const std::string api = std::string("/api") + kEnrollmentPath;
    EXPECT_EQ(paths, (std::vector<std::string>{kEnrollmentPath, kEnrollmentPath, api, api}));
}

TEST_P(ProviderEnrollmentClientTest, LocalChecksFailInOrderBeforeAnythingIsSent) {
    const std::string base = bed.server->baseUrl();
    // The ftp URL keeps the server's port, taken after the last colon, so only the scheme is
    // wrong.
    const std::string ftp = "ftp://127.0.0.1:" + base.substr(base.rfind(':') + 1);
    // "not a url" with a bad code yields the URL error, so the URL is checked first; the code must
    // have exactly the lower-case prefix and length, and leading text other than whitespace is
    // refused.
    const std::tuple<std::string, std::string, EnrollmentError> cases[] = {
        {ftp, kCode, EnrollmentError::invalidControlPlaneURL()},
        {"https://", kCode, EnrollmentError::invalidControlPlaneURL()},
        {"not a url", "bad", EnrollmentError::invalidControlPlaneURL()},  // the URL is checked first
        {base, "vt_pair_0123456789abcde", EnrollmentError::invalidPairingCode()},  // 23 characters
        {base, "VT_PAIR_0123456789abcdef", EnrollmentError::invalidPairingCode()},
        {base, "", EnrollmentError::invalidPairingCode()},
        {base, " x vt_pair_0123456789abcdef", EnrollmentError::invalidPairingCode()},
    };
    for (const auto& [url, code, expected] : cases) {
        EXPECT_EQ(test::errorOf<EnrollmentError>([&, &url = url, &code = code] { claim(url, code); }), expected) << url << " " << code;
    }
    EXPECT_TRUE(bed.server->requests().empty());
    EXPECT_EQ(EnrollmentError::invalidControlPlaneURL().localizedDescription(),
              "Enter a valid control-plane URL before pairing.");
    EXPECT_EQ(EnrollmentError::invalidPairingCode().localizedDescription(),
              "Enter the one-time pairing code from your provider dashboard.");
}

// Surrounding spaces, a newline and a tab around the code are trimmed before it is sent, and an
// unknown free-disk figure drops the key instead of sending null.
TEST_P(ProviderEnrollmentClientTest, CodeIsSentTrimmedAndDiskIsLeftOutWhenUnknown) {
    answer(201, resultBody("vt_device_abc"));
    client(std::nullopt).claim(bed.server->baseUrl(), "  " + kCode + " \n\t", "0.1.14");
    const auto body = nlohmann::json::parse(bed.server->requests().at(0).body);
    EXPECT_EQ(body.at("code"), kCode);
    EXPECT_FALSE(body.contains("disk_free_gb"));
}

TEST_P(ProviderEnrollmentClientTest, CreatedAnswersAreCheckedStrictly) {
    struct Case {
        std::string body;
        std::optional<EnrollmentError> error;  // nothing: a decoding error; success not listed
    };
    // A token without the lower-case vt_device_ prefix is invalidResponse; a missing or
    // non-boolean "recovered", an unknown memory key, a missing device, HTML, or deep nesting is a
    // DecodingError.
    const Case cases[] = {
        {resultBody("vt_pair_abc"), EnrollmentError::invalidResponse()},
        {resultBody("VT_DEVICE_abc"), EnrollmentError::invalidResponse()},
        {resultBody("vt_device_abc", "ram_gb", ""), std::nullopt},                          // no recovered
        {resultBody("vt_device_abc", "ram_gb", R"(,"recovered":"yes")"), std::nullopt},
        {resultBody("vt_device_abc", "memory"), std::nullopt},
        {R"({"device_token":"vt_device_abc","recovered":false})", std::nullopt},
        {"<html>Created</html>", std::nullopt},
        // Nested a hundred thousand deep (200 KB, under the answer's size limit): refused at parse
        // time, where copying it once overflowed the stack.
        {R"({"device_token":"vt_device_abc","device":)" + std::string(100'000, '[') + std::string(100'000, ']') +
             R"(,"recovered":false})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        answer(201, c.body);
        try {
            claim(bed.server->baseUrl());
            // Every listed body must fail, so reaching this line is a failure.
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const EnrollmentError& error) {
            ASSERT_TRUE(c.error.has_value()) << c.body << ": " << error.what();
            EXPECT_EQ(error, *c.error);
            EXPECT_EQ(error.localizedDescription(), "The control plane returned an invalid pairing response.");
        } catch (const DecodingError& error) {
            EXPECT_FALSE(c.error.has_value()) << c.body;
        }
    }
    // The device's memory may come back under either key.
    for (const std::string key : {"ram_gb", "ramGB", "ram_g_b"}) {
        answer(201, resultBody("vt_device_abc", key));
        EXPECT_EQ(claim(bed.server->baseUrl()).device.ramGB, 16) << key;
    }
}

TEST_P(ProviderEnrollmentClientTest, OtherStatusesAreRejectionsWithTheServersText) {
    // The text prefers "message", then "error", then "HTTP <status>"; a 200 with a valid body is
    // still a rejection.
    const std::tuple<int, std::string, std::string, std::string> cases[] = {
        {409, R"({"error":"conflict","message":"This code was already used."})", "application/json",
         "Pairing was rejected: This code was already used."},
        {409, R"({"error":"code_expired"})", "application/json", "Pairing was rejected: code_expired"},
        {409, "<html><h1>Conflict</h1></html>", "text/html", "Pairing was rejected: HTTP 409"},
        {200, resultBody("vt_device_abc"), "application/json", "Pairing was rejected: HTTP 200"},
        {500, "", "text/plain", "Pairing was rejected: HTTP 500"},
    };
    for (const auto& [status, body, type, message] : cases) {
        answer(status, body, type);
        const auto error = test::errorOf<EnrollmentError>([&] { claim(bed.server->baseUrl()); });
        ASSERT_TRUE(error.has_value()) << status << " was accepted";
        EXPECT_EQ(error->code(), EnrollmentError::Code::rejected);
        EXPECT_EQ(error->localizedDescription(), message);
    }
}

// A 307 keeps the POST and its body, so the other host must receive the same code.
TEST_P(ProviderEnrollmentClientTest, FollowsARedirectToAnotherHost) {
    test::FakeControlPlane other(bed.ca);
    other.respond("POST", kEnrollmentPath, ScriptedResponse{201, resultBody("vt_device_moved")});
    const std::string target = other.baseUrl("localhost") + kEnrollmentPath;
    bed.server->respond("POST", kEnrollmentPath, ScriptedResponse{307, "", "text/plain", {{"Location", target}}});
    EXPECT_EQ(claim(bed.server->baseUrl()).deviceToken, "vt_device_moved");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(other.requests()[0].body).at("code"), kCode);
}

// A transport failure keeps its code and says first that pairing could not reach the control
// plane, then the transfer's detail (a host name that does not resolve, a silent server).
TEST_P(ProviderEnrollmentClientTest, TransportFailuresSurfaceAsSystemErrors) {
    test::SilentServer silent;
    ProviderEnrollmentClient::Options options;
    options.http = bed.http;
    // 300 ms lets the silent server's timeout come quickly.
    options.timeout = std::chrono::milliseconds(300);
    options.hardware = [] { return HostHardwareSnapshot{"Apple M2", 16, std::nullopt}; };
    for (const std::string& url : {std::string("http://no-such-host.invalid"), silent.url()}) {
        SCOPED_TRACE(url);
        const auto message = test::messageOf([&] { ProviderEnrollmentClient(options).claim(url, kCode, "0.1.14"); });
        ASSERT_TRUE(message.has_value());
        const std::string prefix = ProviderEnrollmentClient::kUnreachablePrefix;
        EXPECT_EQ(message->substr(0, prefix.size()), prefix);
        EXPECT_GT(message->size(), prefix.size());  // the detail follows
    }
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] {
                  ProviderEnrollmentClient(options).claim(silent.url(GetParam() ? "https" : "http"), kCode, "0.1.14");
              }),
              CURLE_OPERATION_TIMEDOUT);
    // The certificate check only applies to the HTTPS run.
    if (!GetParam()) return;
    test::TestCertificateAuthority stranger("Unknown CA");
    // Swapping in a client that trusts only an unrelated CA must fail the handshake before the
    // server records any request.
    options.http = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{stranger.certificateFile()});
    answer(201, resultBody("vt_device_abc"));
    EXPECT_EQ(test::errorCodeOf<SystemError>(
                  [&] { ProviderEnrollmentClient(options).claim(bed.server->baseUrl(), kCode, "0.1.14"); }),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(bed.server->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, ProviderEnrollmentClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace vintrel
