/*
 * Exchanges a one-time pairing code for a device token. claim checks the URL and the trimmed code,
 * then builds a JSON claim from the code, host name, hardware snapshot and agent version and POSTs
 * it to v1/provider/enrollment-claims. A 201 answer is read by decodeClaimAnswer and accepted only
 * when its token passes isDeviceToken. Other statuses become EnrollmentError, and transport
 * failures are rethrown as SystemError prefixed with kUnreachablePrefix. The hardware and
 * host-name readers come from the options and are filled with system readers at construction, so a
 * caller can supply its own.
 */
#include "core/connectivity/ProviderEnrollmentClient.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>
#include <utility>

#include "core/connectivity/ControlPlane.h"
#include "core/connectivity/DeviceTokenStoring.h"
#include "core/platform/JsonFields.h"
#include "core/platform/CurlHttpClient.h"
#include "core/platform/SystemInfo.h"
#include "core/platform/Unicode.h"
#include "core/platform/Utf8.h"

namespace vintrel {
namespace {

std::string defaultHostName() {
    // The pretty host name is used when the system has one; otherwise the network host name is
    // used.
    if (auto pretty = SystemInfo::prettyHostName()) return *pretty;
    return SystemInfo::networkHostName();
}

// A figure as JSON writes it elsewhere: whole numbers without a fraction (16, not 16.0).
nlohmann::ordered_json figure(double value) {
    // 16.0 is sent as the integer 16, while 15.5 stays a double. The 9e15 bound keeps the cast
    // inside int64 and below 2^53, where doubles still hold every whole number. NaN and infinity
    // fail the tests and stay doubles.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15) return static_cast<std::int64_t>(value);
    return value;
}

}  // namespace

ProviderEnrollmentClient::Result ProviderEnrollmentClient::decodeClaimAnswer(const Bytes& body) {
    const auto fields = JsonFields::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                          JsonFields::Keys::fromSnakeCase);
    ProviderEnrollmentClient::Result result;
    // The token is taken as sent; claim checks it with isDeviceToken after decoding.
    result.deviceToken = fields.string("deviceToken");
    const JsonFields device = fields.object("device");
    result.device.id = device.string("id");
    result.device.hostname = device.string("hostname");
    result.device.chip = device.string("chip");
    // The claim sends "ram_gb"; accept it back as well as "ramGB" (which the key conversion reads
    // as ramGB, while "ram_gb" converts to ramGb).
    result.device.ramGB = device.has("ramGB") ? device.number("ramGB") : device.number("ramGb");
    result.device.pool = device.string("pool");
    result.device.region = device.string("region");
    // maxSlots is read as an integer into the int64 field; a wrong type throws from JsonFields.
    result.device.maxSlots = device.integer("maxSlots");
    // recovered is true when the control plane re-attached an earlier device record.
    result.recovered = fields.boolean("recovered");
    return result;
}

std::string ProviderEnrollmentClient::EnrollmentError::localizedDescription() const {
    switch (code_) {
        // Only the rejected kind adds its carried text; the others have fixed messages.
        case Code::rejected: return "Pairing was rejected: " + text_;
        case Code::invalidControlPlaneURL: return "Enter a valid control-plane URL before pairing.";
        case Code::invalidPairingCode: return "Enter the one-time pairing code from your provider dashboard.";
        case Code::invalidResponse: return "The control plane returned an invalid pairing response.";
    }
    // Reached only for a code outside the enumeration; it gives an empty text.
    return {};
}

ProviderEnrollmentClient::ProviderEnrollmentClient() : ProviderEnrollmentClient(Options{}) {}

ProviderEnrollmentClient::ProviderEnrollmentClient(Options options) : options_(std::move(options)) {
    // Each missing option is filled here, so claim calls the client and both readers without null
    // checks.
    if (!options_.http) options_.http = std::make_shared<CurlHttpClient>();
    if (!options_.hardware) options_.hardware = HostHardwareSnapshot::current;
    if (!options_.hostName) options_.hostName = defaultHostName;
}

ProviderEnrollmentClient::Result ProviderEnrollmentClient::claim(const std::string& controlPlaneURL,
                                                                 const std::string& pairingCode,
                                                                 const std::string& agentVersion) const {
    const auto base = ControlPlane::baseUrl(controlPlaneURL);
    if (!base) throw EnrollmentError::invalidControlPlaneURL();
    // The trimmed code is used for both checks and is also the value sent.
    const std::string code = trimWhitespaceAndNewlines(pairingCode);
    // rfind with position 0 tests for the prefix only at the start. Length counts grapheme
    // clusters, not bytes, and includes the 8-character prefix: "vt_pair_" followed by 15
    // characters is 23 and is rejected.
    if (code.rfind(kPairingCodePrefix, 0) != 0 || unicode::graphemeClusters(code).size() < kMinimumPairingCodeLength) {
        throw EnrollmentError::invalidPairingCode();
    }
    const Url endpoint = base->appendingPathComponent("v1/provider/enrollment-claims");

    // The hardware snapshot is read once per claim, at call time.
    const HostHardwareSnapshot hardware = options_.hardware();
    // ordered_json keeps insertion order, so the keys go out in the order written below.
    nlohmann::ordered_json claim;
    claim["code"] = code;
    claim["hostname"] = options_.hostName();
    claim["chip"] = hardware.chip;
    // ram_gb goes through figure, so a whole 16.0 is sent as 16.
    claim["ram_gb"] = figure(hardware.ramGB);
    // disk_free_gb appears only when the snapshot has a free-disk figure; otherwise the key is
    // absent.
    if (hardware.diskFreeGB) claim["disk_free_gb"] = figure(*hardware.diskFreeGB);
    claim["agent_version"] = agentVersion;
    // Texts read from the system may hold ill-formed UTF-8; they are sent with replacement marks.
    const std::string body = claim.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    HttpRequest request;
    request.method = "POST";
    request.url = endpoint.string();
    request.headers = {{"Content-Type", "application/json"}};
    // The serialized text becomes the request body byte for byte.
    request.body = Bytes(body.begin(), body.end());
    request.timeout = options_.timeout;
    HttpResponse response;
    try {
        // Only SystemError is caught and rethrown with the prefix, keeping its domain and code.
        response = options_.http->send(request);
    } catch (const SystemError& error) {
        // The transfer library's text names a symptom ("Could not resolve host: ..."), not what
        // failed; the operator reads which step failed first, and the detail after it.
        throw SystemError(error.domain(), error.code(), std::string(kUnreachablePrefix) + error.localizedDescription());
    }

    // Only 201 counts as success; a 200 answer falls through to a rejection.
    if (response.status == 201) {
        Result result = decodeClaimAnswer(response.body);
        // A 201 body whose token fails isDeviceToken counts as an invalid response, not as a
        // pairing.
        if (!isDeviceToken(result.deviceToken)) throw EnrollmentError::invalidResponse();
        return result;
    }
    // A status of zero or below is not an HTTP answer, so it is reported as invalidResponse.
    if (response.status <= 0) throw EnrollmentError::invalidResponse();
    throw EnrollmentError::rejected(ControlPlane::rejectionText(response.status, response.body));
}

}  // namespace vintrel
