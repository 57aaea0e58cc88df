#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/connectivity/HostHardwareSnapshot.h"
#include "core/platform/Error.h"
#include "core/platform/HttpClient.h"

namespace vintrel {

// Pairs this machine with a provider account: exchanges a one-time pairing code for a device
// token with one enrollment claim. Stores nothing; the caller keeps the token.
class ProviderEnrollmentClient {
public:
    // The device record the control plane created.
    struct Device {
        std::string id;
        std::string hostname;
        std::string chip;
        double ramGB = 0;
        std::string pool;
        std::string region;
        std::int64_t maxSlots = 0;
        friend bool operator==(const Device&, const Device&) = default;
    };

    // A successful claim.
    struct Result {
        std::string deviceToken;
        Device device;
        // The control plane re-attached an earlier device record.
        bool recovered = false;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // A claim that failed before or at the control plane.
    class EnrollmentError final : public Error {
    public:
        enum class Code { rejected, invalidControlPlaneURL, invalidPairingCode, invalidResponse };

        static EnrollmentError rejected(std::string text) { return EnrollmentError(Code::rejected, std::move(text)); }
        static EnrollmentError invalidControlPlaneURL() { return EnrollmentError(Code::invalidControlPlaneURL, {}); }
        static EnrollmentError invalidPairingCode() { return EnrollmentError(Code::invalidPairingCode, {}); }
        static EnrollmentError invalidResponse() { return EnrollmentError(Code::invalidResponse, {}); }

        Code code() const noexcept { return code_; }
        // The rejection text; empty for the other kinds.
        const std::string& text() const noexcept { return text_; }
        std::string localizedDescription() const override;

        friend bool operator==(const EnrollmentError& a, const EnrollmentError& b) {
            return a.code_ == b.code_ && a.text_ == b.text_;
        }

    private:
        EnrollmentError(Code code, std::string text) : code_(code), text_(std::move(text)) {}
        Code code_;
        std::string text_;
    };

    // How long one claim may take, connection included, unless the options say otherwise.
    static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

    struct Options {
        // nullptr: a CurlHttpClient trusting the system store.
        std::shared_ptr<HttpClient> http;
        std::chrono::milliseconds timeout = kDefaultTimeout;
        // The machine's description; nullptr reads HostHardwareSnapshot::current().
        std::function<HostHardwareSnapshot()> hardware;
        // The name sent as "hostname"; nullptr: the pretty host name, else the network host name.
        std::function<std::string()> hostName;
    };

    static constexpr const char* kPairingCodePrefix = "vt_pair_";
    static constexpr std::size_t kMinimumPairingCodeLength = 24;
    // The agent version this host announces with every claim, whichever window or page asked.
    static constexpr const char* kAgentVersion = "0.1.14";
    // What a transport failure's text starts with, before the transfer's own detail.
    static constexpr const char* kUnreachablePrefix = "Could not reach the control plane for pairing: ";

    ProviderEnrollmentClient();
    explicit ProviderEnrollmentClient(Options options);

    // Checks the URL, then the code (trimmed; prefix, length), then posts the claim and returns the
    // issued token and device. Blocks while the request is in flight. Throws EnrollmentError,
    // DecodingError for a malformed 201 answer, SystemError for transport failures (its text
    // kUnreachablePrefix and the transfer's detail).
    Result claim(const std::string& controlPlaneURL, const std::string& pairingCode,
                 const std::string& agentVersion) const;

    // Reads the body of a 201 answer to a claim: the token as sent (unchecked) and the device.
    // Throws DecodingError when it is not such an answer.
    static Result decodeClaimAnswer(const Bytes& body);

private:
    Options options_;
};

}  // namespace vintrel
