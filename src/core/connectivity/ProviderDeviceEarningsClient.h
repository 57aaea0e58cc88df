#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Error.h"
#include "core/platform/HttpClient.h"

namespace vintrel {

// Fetches what the provider account behind this machine has earned, with the device token as
// bearer credential. Keeps no state between calls.
class ProviderDeviceEarningsClient {
public:
    struct Snapshot {
        // Earnings balance in millionths of a US dollar.
        std::int64_t providerEarningsMicros = 0;
        std::string orgName;
        std::string deviceId;
        // When the answer was decoded.
        std::chrono::system_clock::time_point fetchedAt;

        // The balance in US dollars for the user's current locale, two decimals.
        std::string providerEarningsUSDText() const;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    class EarningsError final : public Error {
    public:
        enum class Code { rejected, invalidControlPlaneURL, missingDeviceToken, invalidResponse };

        static EarningsError rejected(std::string text) { return EarningsError(Code::rejected, std::move(text)); }
        static EarningsError invalidControlPlaneURL() { return EarningsError(Code::invalidControlPlaneURL, {}); }
        static EarningsError missingDeviceToken() { return EarningsError(Code::missingDeviceToken, {}); }
        static EarningsError invalidResponse() { return EarningsError(Code::invalidResponse, {}); }

        Code code() const noexcept { return code_; }
        // The rejection text; empty for the other kinds.
        const std::string& text() const noexcept { return text_; }
        std::string localizedDescription() const override;

        friend bool operator==(const EarningsError& a, const EarningsError& b) {
            return a.code_ == b.code_ && a.text_ == b.text_;
        }

    private:
        EarningsError(Code code, std::string text) : code_(code), text_(std::move(text)) {}
        Code code_;
        std::string text_;
    };

    struct Options {
        // nullptr: a CurlHttpClient trusting the system store.
        std::shared_ptr<HttpClient> http;
        std::chrono::milliseconds timeout = std::chrono::seconds(20);
    };

    ProviderDeviceEarningsClient();
    explicit ProviderDeviceEarningsClient(Options options);

    // What a transport failure's text begins with; the transfer's own detail follows it.
    static constexpr const char* kUnreachablePrefix = "Could not reach the control plane for earnings: ";

    // Checks the URL and the token's prefix, then asks the provider summary. Blocks while the
    // request is in flight. Throws EarningsError, DecodingError for a malformed 200 answer,
    // SystemError for transport failures (its text kUnreachablePrefix and the transfer's detail).
    // No error text ever contains the token.
    Snapshot fetchEarnings(const std::string& controlPlaneURL, const std::string& deviceToken) const;

    // Reads the body of a 200 answer to the provider summary (fetchedAt is now). Throws
    // DecodingError when it is not such an answer, EarningsError::invalidResponse when its balance
    // is not a decimal 64-bit integer.
    static Snapshot decodeSnapshot(const Bytes& body);

    // A decimal 64-bit integer with an optional leading sign and nothing else; nothing otherwise.
    static std::optional<std::int64_t> parseMicros(std::string_view text);

private:
    Options options_;
};

}  // namespace vintrel
