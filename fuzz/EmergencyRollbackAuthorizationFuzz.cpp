// libFuzzer target: emergency rollback authorizations as JSON, through decoding, the field
// checks, the signed text and verification against a pinned key.
#include <cstdint>
#include <cstdlib>

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/NativeUpdateLedgerError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vintrel;
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    const auto authorization = EmergencyRollbackAuthorization::fromJson(json);
    if (!authorization) return 0;
    if (EmergencyRollbackAuthorization::fromJson(nlohmann::json::parse(authorization->toJson().dump())) != authorization) {
        std::abort();
    }

    bool wellFormed = true;
    try {
        const Bytes text = authorization->canonicalSigningPayload();
        // Eight lines, the last one ended by the only final line feed.
        std::size_t lineFeeds = 0;
        for (const auto byte : text) lineFeeds += byte == '\n' ? 1 : 0;
        if (lineFeeds != 8 || text.back() != '\n' || text[text.size() - 2] == '\n') std::abort();
    } catch (const NativeUpdateLedgerError& error) {
        if (error.code() != NativeUpdateLedgerError::Code::invalidRollbackAuthorization) std::abort();
        wellFormed = false;
    }

    // Without a key nothing passes, and with a real key a made-up signature never verifies. (Not
    // the all-zero key: OpenSSL takes that small-order point, and zero signatures can verify.)
    static const std::string pinned = base64::encode(crypto::generateEd25519KeyPair().publicKey);
    for (const auto& key : {std::optional<std::string>(), std::optional(pinned)}) {
        try {
            authorization->verify(key, 1'800'000'000);
            std::abort();
        } catch (const NativeUpdateLedgerError& error) {
            using Code = NativeUpdateLedgerError::Code;
            const bool fieldError = error.code() == Code::invalidRollbackAuthorization;
            if (fieldError == wellFormed) std::abort();
            if (!fieldError && error.code() != Code::expiredOrInvalidRollbackWindow &&
                error.code() != Code::invalidRollbackSignature) {
                std::abort();
            }
        }
    }
    return 0;
}
