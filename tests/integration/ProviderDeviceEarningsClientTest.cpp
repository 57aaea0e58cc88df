/*
 * Integration tests for ProviderDeviceEarningsClient against a scripted control plane, each run
 * once over HTTP and once over HTTPS through the bool parameter. The fixture scripts the bed's
 * server to answer GET /v1/provider/me, builds a fresh client over the bed's shared HTTP client
 * for each call, and fetches with a fixed device token. The tests cover decoding a good summary,
 * argument checks that must fail before any request is sent, strict checks on the summary's
 * fields, non-200 statuses, a redirect that drops the token, transport failures as SystemError
 * codes, and keeping the token out of every error text.
 */
#include "core/connectivity/ProviderDeviceEarningsClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/platform/DecodingError.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "support/ControlPlaneTestBed.h"
#include "support/ErrorCodeOf.h"
#include "support/InMemorySecretStore.h"
#include "support/SilentServer.h"

namespace vintrel {
namespace {

using EarningsError = ProviderDeviceEarningsClient::EarningsError;
using test::ScriptedResponse;

constexpr const char* kEarningsPath = "/v1/provider/me";
// The lower-case vt_device_ prefix is what the local check accepts; the "s3cr3t" fragment lets the
// leak test also catch a partly echoed token.
const std::string kToken = "vt_device_s3cr3t-T0KEN";

// The earnings value is spliced in as raw JSON, so callers pass a quoted string such as
// "\"12345678\"" or a bare token such as 12345678 or null to test type checks; the "other" and
// "extra" keys show that unknown fields are ignored.
std::string summary(const std::string& micros) {
    return R"({"org":{"id":"org_1","name":"Acme Compute"},"device":{"id":"dev_7","hostname":"x"},)"
           R"("balances":{"provider_earnings_micros":)" + micros + R"(,"other":1},"extra":[1,2]})";
}

class ProviderDeviceEarningsClientTest : public ::testing::TestWithParam<bool> {
protected:
    // The default timeout is 20 s; the transport tests pass 300 ms so a silent server fails
    // quickly.
    ProviderDeviceEarningsClient client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return ProviderDeviceEarningsClient({bed.http, timeout});
    }

    void answer(int status, const std::string& body, const std::string& type = "application/json") {
        bed.server->respond("GET", kEarningsPath, ScriptedResponse{status, body, type});
    }

    ProviderDeviceEarningsClient::Snapshot fetch(const std::string& token = kToken) {
        return client().fetchEarnings(bed.server->baseUrl(), token);
    }

    // GetParam() picks the scheme: true is the HTTPS run, as the instantiation's names show.
    test::ControlPlaneTestBed bed{GetParam()};
};

TEST_P(ProviderDeviceEarningsClientTest, FetchesTheSummaryWithTheBearerToken) {
    answer(200, summary(R"("12345678")"));
    // before and after bracket the call, so fetchedAt must be stamped on the system clock during
    // the fetch.
    const auto before = std::chrono::system_clock::now();
    const auto snapshot = fetch();
    const auto after = std::chrono::system_clock::now();

    EXPECT_EQ(snapshot.providerEarningsMicros, 12345678);
    EXPECT_EQ(snapshot.orgName, "Acme Compute");
    EXPECT_EQ(snapshot.deviceId, "dev_7");
    EXPECT_TRUE(snapshot.fetchedAt >= before && snapshot.fetchedAt <= after);
    const auto requests = bed.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kEarningsPath);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
}

TEST_P(ProviderDeviceEarningsClientTest, LocalChecksFailBeforeAnythingIsSent) {
    const std::string base = bed.server->baseUrl();
    // The empty URL with an empty token yields the URL error, so the URL is checked before the
    // token; the token must start with the exact lower-case prefix and is not trimmed.
    const std::tuple<std::string, std::string, EarningsError> cases[] = {
        {"ftp://127.0.0.1", kToken, EarningsError::invalidControlPlaneURL()},
        {"", "", EarningsError::invalidControlPlaneURL()},
        {base, "", EarningsError::missingDeviceToken()},
        {base, "VT_DEVICE_abc", EarningsError::missingDeviceToken()},
        {base, " " + kToken, EarningsError::missingDeviceToken()},  // not trimmed
        {base, "vt_pair_0123456789abcdef", EarningsError::missingDeviceToken()},
    };
    for (const auto& [url, token, expected] : cases) {
        // The init-captures rebind the structured bindings so the lambda can use them.
        EXPECT_EQ(test::errorOf<EarningsError>([&, &url = url, &token = token] { client().fetchEarnings(url, token); }), expected)
            << url << " " << token;
    }
    // None of the cases may reach the server.
    EXPECT_TRUE(bed.server->requests().empty());
}

TEST_P(ProviderDeviceEarningsClientTest, SummaryAnswersAreCheckedStrictly) {
    struct Case {
        std::string body;
        std::optional<std::int64_t> micros;  // success
        bool decodingError;                   // else invalidResponse
    };
    // Signed strings parse, but a fraction, an empty string or a value beyond 64 bits is
    // invalidResponse; a wrong JSON type, a missing org.id or device, HTML, or deep nesting is a
    // DecodingError.
    const Case cases[] = {
        {summary(R"("-2500000")"), -2500000, false},
        {summary(R"("+7")"), 7, false},
        {summary("12345678"), std::nullopt, true},  // a number, not a string
        {summary(R"("12.5")"), std::nullopt, false},
        {summary(R"("")"), std::nullopt, false},
        {summary(R"("99999999999999999999")"), std::nullopt, false},
        {summary("null"), std::nullopt, true},
        {R"({"org":{"name":"Acme"},"device":{"id":"d"},"balances":{"provider_earnings_micros":"1"}})", std::nullopt,
         true},  // org.id is required
        {R"({"org":{"id":"o","name":"Acme"},"balances":{"provider_earnings_micros":"1"}})", std::nullopt, true},
        {"<html>ok</html>", std::nullopt, true},
        // Nested a hundred thousand deep (200 KB, under the answer's size limit): refused at parse
        // time, where copying it once overflowed the stack.
        {R"({"org":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"device":{"id":"d"},)"
         R"("balances":{"provider_earnings_micros":"1"}})", std::nullopt, true},
        {R"({"org":{"id":"o","name":"Acme"},"device":{"id":)" + std::string(100'000, '{') + "}}",
         std::nullopt, true},  // not even well formed: refused before the end is reached
    };
    // Each pass rescripts the same path before fetching, so every case is checked against its own
    // body.
    for (const Case& c : cases) {
        answer(200, c.body);
        try {
            const auto snapshot = fetch();
            EXPECT_EQ(std::optional(snapshot.providerEarningsMicros), c.micros) << c.body;
        } catch (const EarningsError& error) {
            // An EarningsError is expected only for cases that list neither a value nor a decoding
            // error.
            EXPECT_FALSE(c.micros || c.decodingError) << c.body;
            EXPECT_EQ(error, EarningsError::invalidResponse());
        } catch (const DecodingError&) {
            EXPECT_TRUE(c.decodingError) << c.body;
        }
    }
}

// The text prefers the body's "message", then its "error", then "HTTP <status>"; a 201 carrying a
// valid summary is still rejected.
TEST_P(ProviderDeviceEarningsClientTest, OtherStatusesAreRejectionsWithTheServersText) {
    const std::tuple<int, std::string, std::string, std::string> cases[] = {
        {401, R"({"error":"invalid_device_token"})", "application/json",
         "Could not load earnings: invalid_device_token"},
        {403, R"({"error":"forbidden","message":"Device revoked."})", "application/json",
         "Could not load earnings: Device revoked."},
        {500, "<html><body>Internal error</body></html>", "text/html", "Could not load earnings: HTTP 500"},
        {201, summary(R"("1")"), "application/json", "Could not load earnings: HTTP 201"},
    };
    for (const auto& [status, body, type, message] : cases) {
        answer(status, body, type);
        const auto error = test::errorOf<EarningsError>([&] { fetch(); });
        // "<accepted>" turns a fetch that did not throw into a readable mismatch.
        EXPECT_EQ(error ? error->localizedDescription() : "<accepted>", message) << status;
    }
}

// The second server shares the bed's CA so HTTPS trust holds, and it is addressed as localhost so
// the redirect goes to another host.
TEST_P(ProviderDeviceEarningsClientTest, RedirectToAnotherHostIsFollowedWithoutTheToken) {
    test::FakeControlPlane other(bed.ca);
    other.respond("GET", kEarningsPath, ScriptedResponse{200, summary(R"("5")")});
    bed.server->respond(
        "GET", kEarningsPath,
        ScriptedResponse{302, "", "text/plain", {{"Location", other.baseUrl("localhost") + kEarningsPath}}});
    EXPECT_EQ(fetch().providerEarningsMicros, 5);
    ASSERT_EQ(other.requests().size(), 1u);
    // The Authorization header must be absent on the request that reached the other host.
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

// A transport failure keeps its code and says first that the control plane could not be reached,
// then the transfer's detail (a host name that does not resolve, a silent server).
TEST_P(ProviderDeviceEarningsClientTest, TransportFailuresSurfaceAsSystemErrors) {
    test::SilentServer silent;
    // A .invalid name never resolves; the silent server accepts but never answers.
    for (const std::string& url : {std::string("http://no-such-host.invalid"), silent.url()}) {
        SCOPED_TRACE(url);
        const auto message =
            test::messageOf([&] { client(std::chrono::milliseconds(300)).fetchEarnings(url, kToken); });
        ASSERT_TRUE(message.has_value());
        const std::string prefix = ProviderDeviceEarningsClient::kUnreachablePrefix;
        EXPECT_EQ(message->substr(0, prefix.size()), prefix);
        EXPECT_GT(message->size(), prefix.size());  // the detail follows
    }
    // With the scheme matching the run, the silent server must end in curl's timeout code.
    EXPECT_EQ(
        test::errorCodeOf<SystemError>([&] {
            client(std::chrono::milliseconds(300)).fetchEarnings(silent.url(GetParam() ? "https" : "http"), kToken);
        }),
        CURLE_OPERATION_TIMEDOUT);
    // The certificate check only applies to the HTTPS run.
    if (!GetParam()) return;
    test::TestCertificateAuthority stranger("Unknown CA");
    answer(200, summary(R"("1")"));
    // This client trusts only a CA that did not sign the bed's certificate, so the handshake fails
    // with CURLE_PEER_FAILED_VERIFICATION and the server records no request.
    ProviderDeviceEarningsClient distrusting(
        {std::make_shared<CurlHttpClient>(CurlHttpClient::Options{stranger.certificateFile()}),
         std::chrono::seconds(20)});
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { distrusting.fetchEarnings(bed.server->baseUrl(), kToken); }),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(bed.server->requests().empty());
}

// Every failure these components report, with the token in play, must keep it out of the text.
TEST_P(ProviderDeviceEarningsClientTest, NoErrorTextEverContainsTheDeviceToken) {
    test::SilentServer silent;
    auto secrets = std::make_shared<test::InMemorySecretStore>();
    // The token store writes through an in-memory secret store whose failure status can be set.
    KeychainDeviceTokenStore store("com.vintrel.test", secrets);
    ProviderEnrollmentClient::Options enrollmentOptions;
    enrollmentOptions.http = bed.http;
    enrollmentOptions.hardware = [] { return HostHardwareSnapshot{"Apple M2", 16, std::nullopt}; };
    const ProviderEnrollmentClient enrollment(enrollmentOptions);
    const std::string base = bed.server->baseUrl();
    const std::string code = "vt_pair_0123456789abcdef";
    const auto claimAnswer = [&](int status, const std::string& body) {
        bed.server->respond("POST", "/v1/provider/enrollment-claims", ScriptedResponse{status, body});
    };

    // Each entry must throw; between them they cover the token echoed by the server, bad summary
    // fields, a timeout, the token inside the URL, a token with a bad prefix, pairing answers that
    // carry the token, and a keyring save that fails or gets a token with a leading space.
    const std::vector<std::function<void()>> failures = {
        [&] { answer(401, R"({"message":"token )" + kToken + R"( is revoked"})"); fetch(); },
        [&] { answer(401, R"({"error":")" + kToken + R"("})"); fetch(); },
        [&] { answer(200, summary(R"("bad")")); fetch(); },
        [&] { answer(200, R"({"org":")" + kToken + R"("})"); fetch(); },
        [&] { client(std::chrono::milliseconds(200)).fetchEarnings(silent.url(), kToken); },
        [&] { client().fetchEarnings("ftp://" + kToken, kToken); },
        [&] { client().fetchEarnings(base, kToken.substr(1)); },
        [&] { claimAnswer(201, R"({"device_token":"x)" + kToken + R"(","recovered":true})"); enrollment.claim(base, code, "0.1.14"); },
        [&] {
            // This answer omits "recovered", so decoding fails while the body holds a well-formed
            // token.
            claimAnswer(201, R"({"device_token":")" + kToken +
                                 R"(","device":{"id":"d","hostname":"h","chip":"c","ram_gb":1,"pool":"p",)"
                                 R"("region":"r","max_slots":1}})");
            enrollment.claim(base, code, "0.1.14");
        },
        [&] { secrets->setFailureStatus(kSecretKeyringLocked); store.save(kToken); },
        [&] { secrets->setFailureStatus(std::nullopt); store.save(" " + kToken); },
    };
    for (std::size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto message = test::messageOf(failures[i]);
        ASSERT_TRUE(message.has_value()) << "did not fail";
        EXPECT_EQ(message->find(kToken), std::string::npos) << *message;
        // The fragment check also catches a shortened echo such as kToken.substr(1).
        EXPECT_EQ(message->find("s3cr3t"), std::string::npos) << *message;
    }
}

// The bool parameter is shown as Http or Https in test names.
INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, ProviderDeviceEarningsClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace vintrel
