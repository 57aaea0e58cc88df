/*
 * Fetches the earnings summary of the provider account behind a paired device. fetchEarnings
 * checks the control-plane URL, then the device token, and sends one GET to v1/provider/me with
 * the token as bearer credential. A 200 body goes to decodeSnapshot, which reads the org, device
 * and balance fields and turns the balance text into an integer through parseMicros. A transport
 * failure comes back as SystemError with kUnreachablePrefix in front. Any other status becomes an
 * EarningsError, and its rejection text passes through withoutSecret so that it cannot carry the
 * token.
 */
#include "core/connectivity/ProviderDeviceEarningsClient.h"

#include <charconv>
#include <utility>

#include "core/connectivity/ControlPlane.h"
#include "core/connectivity/DeviceTokenStoring.h"
#include "core/platform/JsonFields.h"
#include "core/platform/CurlHttpClient.h"
#include "core/platform/CurrencyFormatter.h"

namespace vintrel {
namespace {

// text with every copy of secret replaced, so an answer that echoes the token cannot show it.
std::string withoutSecret(std::string text, const std::string& secret) {
    // An empty secret would match at every position and the loop below would never end, so the
    // text comes back unchanged.
    if (secret.empty()) return text;
    // Each match is replaced in place and the search resumes from that position, so later copies
    // of the secret are found as well.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "[redacted]");
    }
    return text;
}

}  // namespace

std::string ProviderDeviceEarningsClient::Snapshot::providerEarningsUSDText() const {
    // The integer micros are divided by one million as a double before formatting: 12'345'678
    // micros becomes 12.345678 dollars, which the formatter renders as USD.
    return CurrencyFormatter::format(static_cast<double>(providerEarningsMicros) / 1'000'000.0, "USD");
}

std::string ProviderDeviceEarningsClient::EarningsError::localizedDescription() const {
    // Only the rejected kind adds its carried text; the others have fixed messages.
    switch (code_) {
        case Code::rejected: return "Could not load earnings: " + text_;
        case Code::invalidControlPlaneURL: return "Enter a valid control-plane URL before loading earnings.";
        case Code::missingDeviceToken: return "Pair this computer before earnings can load.";
        case Code::invalidResponse: return "The control plane returned an invalid earnings response.";
    }
    // Reached only if code_ holds a value outside the enumeration; it gives an empty text.
    return {};
}

// Delegates with default Options, so the null-client fallback below also covers the default
// constructor.
ProviderDeviceEarningsClient::ProviderDeviceEarningsClient() : ProviderDeviceEarningsClient(Options{}) {}

ProviderDeviceEarningsClient::ProviderDeviceEarningsClient(Options options) : options_(std::move(options)) {
    // A missing HTTP client is replaced here, so fetchEarnings can call send without a null check.
    if (!options_.http) options_.http = std::make_shared<CurlHttpClient>();
}

// Worked cases: "+42" gives 42, "-9223372036854775808" gives the minimum int64, and "12a", "", "-"
// and "+-5" give nothing.
std::optional<std::int64_t> ProviderDeviceEarningsClient::parseMicros(std::string_view text) {
    std::string_view digits = text;
    // Only one sign is stripped, and only for the digit check below; with "+-5" the remaining "-5"
    // fails that check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes the minus sign itself (so the most negative value parses) but not a plus.
    const std::string_view number = !text.empty() && text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports a value past the int64 range as result_out_of_range, so
    // "99999999999999999999" yields nothing rather than a clamped number.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

ProviderDeviceEarningsClient::Snapshot ProviderDeviceEarningsClient::decodeSnapshot(const Bytes& body) {
    // Keys are converted from snake case, so a body key such as "provider_earnings_micros" is read
    // under providerEarningsMicros.
    const auto fields = JsonFields::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                          JsonFields::Keys::fromSnakeCase);
    const JsonFields org = fields.object("org");
    (void)org.string("id");  // required, not used
    Snapshot snapshot;
    snapshot.orgName = org.string("name");
    snapshot.deviceId = fields.object("device").string("id");
    // The balance is read as a JSON string. Text that is not a plain decimal integer throws
    // invalidResponse here, not a DecodingError.
    const auto micros = parseMicros(fields.object("balances").string("providerEarningsMicros"));
    if (!micros) throw EarningsError::invalidResponse();
    snapshot.providerEarningsMicros = *micros;
    // fetchedAt is stamped at decode time, so two decodes of the same bytes give snapshots that
    // compare unequal.
    snapshot.fetchedAt = std::chrono::system_clock::now();
    return snapshot;
}

ProviderDeviceEarningsClient::Snapshot ProviderDeviceEarningsClient::fetchEarnings(
    const std::string& controlPlaneURL, const std::string& deviceToken) const {
    // The URL is checked before the token, so a bad URL is reported even when the token is also
    // missing.
    const auto base = ControlPlane::baseUrl(controlPlaneURL);
    if (!base) throw EarningsError::invalidControlPlaneURL();
    if (!isDeviceToken(deviceToken)) throw EarningsError::missingDeviceToken();

    HttpRequest request;
    request.method = "GET";
    request.url = base->appendingPathComponent("v1/provider/me").string();
    request.headers = {{"Authorization", "Bearer " + deviceToken}};
    request.timeout = options_.timeout;
    HttpResponse response;
    try {
        // Only SystemError is caught and rethrown with the prefix, keeping its domain and code;
        // any other exception passes through unchanged.
        response = options_.http->send(request);
    } catch (const SystemError& error) {
        // The transfer library's text names a symptom ("Could not resolve host: ..."), not what
        // failed; the operator reads which step failed first, and the detail after it.
        throw SystemError(error.domain(), error.code(), std::string(kUnreachablePrefix) + error.localizedDescription());
    }

    // Only 200 counts as success; any other 2xx status falls through to a rejection.
    if (response.status == 200) return decodeSnapshot(response.body);
    // A status of zero or below is not an HTTP answer, so it is reported as invalidResponse rather
    // than as a rejection.
    if (response.status <= 0) throw EarningsError::invalidResponse();
    // The rejection text is built from the status and body, and the token is removed from it
    // before it reaches the error.
    throw EarningsError::rejected(
        withoutSecret(ControlPlane::rejectionText(response.status, response.body), deviceToken));
}

}  // namespace vintrel
