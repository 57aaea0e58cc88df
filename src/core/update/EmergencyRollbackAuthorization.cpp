/*
 * Checks and serializes a signed emergency rollback record. fromJson builds one from eight typed
 * members, and toJson writes them back unchanged. verify first runs validateFields, then tests the
 * time window against the caller's clock, then decodes the pinned Ed25519 key and the signature
 * and checks the signature over canonicalSigningPayload. canonicalSigningPayload runs
 * validateFields again, so the signed text is produced only for well-formed fields. No state is
 * shared; each call reads only the record's own fields.
 */
#include "core/update/EmergencyRollbackAuthorization.h"

#include <algorithm>
#include <limits>

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/update/JsonMembers.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

using Code = NativeUpdateLedgerError::Code;

// verify treats this bound as inclusive: with now = 1000, issued 1300 passes and issued 1301
// fails.
constexpr std::int64_t kMaximumClockSkewSeconds = 300;
// Longest allowed span from issued to expires, one day; a span of exactly 86400 s is accepted and
// 86401 s is not.
constexpr std::int64_t kMaximumWindowSeconds = 86400;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool isAsciiLetter(char c) { return isAsciiLower(c) || (c >= 'A' && c <= 'Z'); }

// True for an empty string, so callers that need content test the length separately, as
// validateFields does.
bool allOf(const std::string& text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

}  // namespace

void EmergencyRollbackAuthorization::validateFields() const {
    // Nonce: 16 to 128 bytes of ASCII letters, digits, '-' or '_'. Reason code: 1 to 64 bytes of
    // the same set, but with lowercase letters only.
    const auto nonceCharacter = [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '_'; };
    const auto reasonCharacter = [](char c) { return isAsciiLower(c) || isAsciiDigit(c) || c == '-' || c == '_'; };
    // Byte lengths and byte tests: any byte of a non-ASCII character fails the character test.
    const bool valid = schemaVersion == 1 && SemanticVersion::parse(targetVersion).has_value() &&
                       crypto::isDigestText(targetSHA256) && issuedAtUnixSeconds > 0 &&
                       issuedAtUnixSeconds < expiresAtUnixSeconds && nonce.size() >= 16 && nonce.size() <= 128 &&
                       allOf(nonce, nonceCharacter) && !reasonCode.empty() && reasonCode.size() <= 64 &&
                       allOf(reasonCode, reasonCharacter);
    // Every malformed field gives this same code; which field failed is not reported.
    if (!valid) throw NativeUpdateLedgerError(Code::invalidRollbackAuthorization);
}

void EmergencyRollbackAuthorization::verify(const std::optional<std::string>& trustedEd25519PublicKeyBase64,
                                            std::int64_t nowUnixSeconds) const {
    // Runs first, so a malformed record reports invalidRollbackAuthorization even when its window
    // or signature is also wrong.
    validateFields();
    // now + 300 saturates instead of overflowing, whatever time the caller passes; the fields
    // already hold 0 < issued < expires, so expires - issued cannot overflow.
    const bool issuedTooLate = nowUnixSeconds <= std::numeric_limits<std::int64_t>::max() - kMaximumClockSkewSeconds &&
                               issuedAtUnixSeconds > nowUnixSeconds + kMaximumClockSkewSeconds;
    // Example with now = 1000: issued 1000 and expires 1000 passes; expires 999 fails; issued 1000
    // and expires 87401 fails as 86401 s long.
    if (issuedTooLate || expiresAtUnixSeconds < nowUnixSeconds ||
        expiresAtUnixSeconds - issuedAtUnixSeconds > kMaximumWindowSeconds) {
        throw NativeUpdateLedgerError(Code::expiredOrInvalidRollbackWindow);
    }
    // An absent key and undecodable Base64 both become nullopt. Either one, or a key of the wrong
    // form, reports invalidRollbackSignature, the same code as a bad signature.
    const auto key = trustedEd25519PublicKeyBase64 ? base64::decode(*trustedEd25519PublicKeyBase64) : std::nullopt;
    if (!key || !crypto::isEd25519PublicKey(*key)) throw NativeUpdateLedgerError(Code::invalidRollbackSignature);
    const auto signature = base64::decode(ed25519SignatureBase64);
    // The length is checked first, so a truncated or padded signature is refused before any
    // verification.
    if (!signature || signature->size() != crypto::kEd25519SignatureBytes) {
        throw NativeUpdateLedgerError(Code::invalidRollbackSignature);
    }
    // The signature covers canonicalSigningPayload, not the JSON, so member order or spacing in
    // the JSON does not matter; the signature field is not part of the payload.
    if (!crypto::ed25519Verify(*key, canonicalSigningPayload(), *signature)) {
        throw NativeUpdateLedgerError(Code::invalidRollbackSignature);
    }
}

Bytes EmergencyRollbackAuthorization::canonicalSigningPayload() const {
    validateFields();
    // The line order, the key names and the newline after every line are all part of the signed
    // bytes, and numbers are written in decimal; changing any of them makes existing signatures
    // fail.
    std::string text;
    text += "vintrel-emergency-rollback-v1\n";
    text += "schema_version=" + std::to_string(schemaVersion) + "\n";
    text += "target_version=" + targetVersion + "\n";
    text += "target_sha256=" + targetSHA256 + "\n";
    text += "issued_at_unix_seconds=" + std::to_string(issuedAtUnixSeconds) + "\n";
    text += "expires_at_unix_seconds=" + std::to_string(expiresAtUnixSeconds) + "\n";
    text += "nonce=" + nonce + "\n";
    text += "reason_code=" + reasonCode + "\n";
    return Bytes(text.begin(), text.end());
}

// Writes the fields as they stand without validating them; fromJson reads this shape back.
nlohmann::json EmergencyRollbackAuthorization::toJson() const {
    return {
        {"schema_version", schemaVersion},
        {"target_version", targetVersion},
        {"target_sha256", targetSHA256},
        {"issued_at_unix_seconds", issuedAtUnixSeconds},
        {"expires_at_unix_seconds", expiresAtUnixSeconds},
        {"nonce", nonce},
        {"reason_code", reasonCode},
        {"ed25519_signature_base64", ed25519SignatureBase64},
    };
}

std::optional<EmergencyRollbackAuthorization> EmergencyRollbackAuthorization::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // A schema_version given as a float, or as an unsigned above the int64 range, is refused here
    // by json_members::int64.
    auto schema = json_members::int64(object, "schema_version");
    auto targetVersion = json_members::string(object, "target_version");
    auto targetSHA256 = json_members::string(object, "target_sha256");
    auto issued = json_members::int64(object, "issued_at_unix_seconds");
    auto expires = json_members::int64(object, "expires_at_unix_seconds");
    auto nonce = json_members::string(object, "nonce");
    auto reason = json_members::string(object, "reason_code");
    auto signature = json_members::string(object, "ed25519_signature_base64");
    if (!schema || !targetVersion || !targetSHA256 || !issued || !expires || !nonce || !reason || !signature) {
        return std::nullopt;
    }
    return EmergencyRollbackAuthorization{*schema, std::move(*targetVersion), std::move(*targetSHA256), *issued,
                                          *expires, std::move(*nonce), std::move(*reason), std::move(*signature)};
}

}  // namespace vintrel
