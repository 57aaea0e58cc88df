/*
 * Checks how an emergency rollback authorization becomes signed text, is refused or accepted, and
 * goes to and from JSON. valid() builds one well-formed record around the fixed clock T. Each test
 * edits a field, often re-signs the record with the fixture's TestSigningKey, and reads back which
 * NativeUpdateLedgerError code verify or canonicalSigningPayload throws. Together the tests fix
 * the order of checks in verify: field rules first, then the time window, then the pinned key and
 * signature. A last test pins the wording of the ledger's keyring errors.
 */
#include "core/update/EmergencyRollbackAuthorization.h"

#include <gtest/gtest.h>

#include "core/platform/Base64.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "support/ErrorCodeOf.h"
#include "support/TestSigningKey.h"

namespace vintrel {
namespace {

using LedgerCode = NativeUpdateLedgerError::Code;

// Fixed clock for every test. valid() issues one hour before it and expires one hour after, which
// the payload test prints as 1799996400 and 1800003600.
constexpr std::int64_t T = 1'800'000'000;

EmergencyRollbackAuthorization valid() {
    // Fields in order: schema, target version, a 64-character lowercase hex digest, issued,
    // expires, nonce, reason code, and an empty signature that signRollback fills in.
    return {1, "1.4.2", std::string(64, 'c'), T - 3600, T + 3600, "nonce-0123456789_AB", "cve-2031-0001", ""};
}

class EmergencyRollbackAuthorizationTest : public ::testing::Test {
protected:
    // Runs verify against this fixture's public key and returns the thrown ledger code, or nullopt
    // when verify throws nothing.
    std::optional<LedgerCode> verifyError(const EmergencyRollbackAuthorization& authorization,
                                          std::int64_t now = T) const {
        return test::errorCodeOf<NativeUpdateLedgerError>(
            [&] { authorization.verify(key.publicKeyBase64(), now); });
    }
    // Signs first, so a refusal here can only come from the fields or the time window, not from
    // the signature.
    std::optional<LedgerCode> signedVerifyError(EmergencyRollbackAuthorization authorization,
                                                std::int64_t now = T) const {
        return verifyError(key.signRollback(std::move(authorization)), now);
    }

    test::TestSigningKey key;
};

TEST_F(EmergencyRollbackAuthorizationTest, SignedTextHasEveryFieldButTheSignatureAndEndsWithTheReasonLine) {
    const auto payload = valid().canonicalSigningPayload();
    // A fixed header line comes first, then one name=value line per field in a fixed order, ending
    // with a newline after the reason line; the signature never appears.
    EXPECT_EQ(std::string(payload.begin(), payload.end()),
              "vintrel-emergency-rollback-v1\n"
              "schema_version=1\n"
              "target_version=1.4.2\n"
              "target_sha256=" + std::string(64, 'c') + "\n"
              "issued_at_unix_seconds=1799996400\n"
              "expires_at_unix_seconds=1800003600\n"
              "nonce=nonce-0123456789_AB\n"
              "reason_code=cve-2031-0001\n");
    // Changing only the signature leaves the payload byte for byte the same, so the signature can
    // be stored beside the text it covers.
    auto withSignature = valid();
    withSignature.ed25519SignatureBase64 = "anything";
    EXPECT_EQ(withSignature.canonicalSigningPayload(), payload);
}

TEST_F(EmergencyRollbackAuthorizationTest, TimeWindowBoundsAreInside) {
    struct Case {
        const char* name;
        std::int64_t issued;
        std::int64_t expires;
        bool accepted;
    };
    // Each pair sits on one bound and one step past it. Issued may be at most 300 s after now, and
    // expiry no earlier than now. Expires minus issued may be at most 86,400 s; for example,
    // T-86,001 to T+400 spans 86,401 s and is refused.
    const Case cases[] = {
        {"issued now + 300", T + 300, T + 3600, true},
        {"issued now + 301", T + 301, T + 3600, false},
        {"expires now", T - 3600, T, true},
        {"expires now - 1", T - 3600, T - 1, false},
        {"window of 86,400 s", T - 86'000, T + 400, true},
        {"window of 86,401 s", T - 86'001, T + 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto authorization = valid();
        authorization.issuedAtUnixSeconds = c.issued;
        authorization.expiresAtUnixSeconds = c.expires;
        EXPECT_EQ(signedVerifyError(authorization),
                  c.accepted ? std::nullopt : std::optional(LedgerCode::expiredOrInvalidRollbackWindow));
    }
    // Extreme clocks cannot overflow the window arithmetic into an acceptance.
    auto late = valid();
    late.expiresAtUnixSeconds = INT64_MAX;
    late.issuedAtUnixSeconds = INT64_MAX - 1000;
    // With now at INT64_MIN, subtracting now from issued would overflow int64; the record must
    // still be refused.
    EXPECT_EQ(signedVerifyError(late, INT64_MIN), LedgerCode::expiredOrInvalidRollbackWindow);
    // now at INT64_MAX is past any expiry, and adding the 300 s allowance to it would overflow.
    EXPECT_EQ(signedVerifyError(valid(), INT64_MAX), LedgerCode::expiredOrInvalidRollbackWindow);
}

TEST_F(EmergencyRollbackAuthorizationTest, FieldChecksRefuseMalformedRecordsBeforeTheWindowOrTheKey) {
    using Edit = void (*)(EmergencyRollbackAuthorization&);
    struct Case {
        const char* name;
        Edit edit;
        bool accepted;
    };
    // Each edit breaks or stretches one rule. Nonces may be 16 to 128 letters, digits, '-' or '_'.
    // Reason codes may be 1 to 64 lowercase characters. The digest must be 64 lowercase hex
    // digits. Schema 2, a two-part version, issued 0 and issued equal to expires are all refused.
    const Case cases[] = {
        {"schema 2", [](auto& a) { a.schemaVersion = 2; }, false},
        {"target not a version", [](auto& a) { a.targetVersion = "1.4"; }, false},
        {"uppercase digest", [](auto& a) { a.targetSHA256 = std::string(63, 'c') + "C"; }, false},
        {"short digest", [](auto& a) { a.targetSHA256 = std::string(63, 'c'); }, false},
        {"digest not hex", [](auto& a) { a.targetSHA256 = std::string(63, 'c') + "g"; }, false},
        {"issued 0", [](auto& a) { a.issuedAtUnixSeconds = 0; }, false},
        {"issued equals expires", [](auto& a) { a.issuedAtUnixSeconds = a.expiresAtUnixSeconds; }, false},
        {"nonce of 15", [](auto& a) { a.nonce = std::string(15, 'n'); }, false},
        {"nonce of 16", [](auto& a) { a.nonce = "Az09-_Az09-_Az09"; }, true},
        {"nonce of 128", [](auto& a) { a.nonce = std::string(128, '_'); }, true},
        {"nonce of 129", [](auto& a) { a.nonce = std::string(129, 'n'); }, false},
        {"nonce with a full stop", [](auto& a) { a.nonce = "nonce.0123456789AB"; }, false},
        {"nonce with a non-ASCII letter", [](auto& a) { a.nonce = "nonce-0123456789\xc3\xa9"; }, false},
        {"empty reason", [](auto& a) { a.reasonCode = ""; }, false},
        {"reason of 64", [](auto& a) { a.reasonCode = std::string(64, 'r'); }, true},
        {"reason of 65", [](auto& a) { a.reasonCode = std::string(65, 'r'); }, false},
        {"uppercase reason", [](auto& a) { a.reasonCode = "Cve"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto authorization = valid();
        c.edit(authorization);
        // Edits that stay valid must also pass the full verify after signing, which shows the edit
        // itself is allowed.
        if (c.accepted) {
            EXPECT_EQ(signedVerifyError(authorization), std::nullopt);
            continue;
        }
        // Malformed fields are refused as soon as the signing text is built, so such a record
        // cannot be signed.
        EXPECT_EQ(test::errorCodeOf<NativeUpdateLedgerError>([&] { authorization.canonicalSigningPayload(); }),
                  LedgerCode::invalidRollbackAuthorization);
        // Also when its window is over and no key is pinned: field errors come first.
        authorization.ed25519SignatureBase64 = base64::encode(Bytes(64, 1));
        // INT64_MAX puts now past the window, yet the field code still wins over the window code.
        EXPECT_EQ(verifyError(authorization, INT64_MAX), LedgerCode::invalidRollbackAuthorization);
        EXPECT_EQ(test::errorCodeOf<NativeUpdateLedgerError>([&] { authorization.verify(std::nullopt, T); }),
                  LedgerCode::invalidRollbackAuthorization);
    }
}

TEST_F(EmergencyRollbackAuthorizationTest, WindowErrorsComeBeforeKeyErrors) {
    auto expired = valid();
    expired.expiresAtUnixSeconds = T - 1;
    // No key is pinned, and the record is well formed but expired: the window code is reported
    // instead of the signature code.
    EXPECT_EQ(test::errorCodeOf<NativeUpdateLedgerError>([&] { expired.verify(std::nullopt, T); }),
              LedgerCode::expiredOrInvalidRollbackWindow);
}

TEST_F(EmergencyRollbackAuthorizationTest, OnlyTheExactSignatureOfThePinnedKeyPasses) {
    // A genuine signature over the valid record, checked against the same key, must pass before
    // the refusals below mean anything.
    const auto authorization = key.signRollback(valid());
    EXPECT_NO_THROW(authorization.verify(key.publicKeyBase64(), T));

    const auto refuse = [&](const EmergencyRollbackAuthorization& candidate, const std::optional<std::string>& pinned) {
        return test::errorCodeOf<NativeUpdateLedgerError>([&] { candidate.verify(pinned, T); });
    };
    // Raw signature bytes, reused below to build truncated and bit-flipped variants.
    const auto signature = base64::decode(authorization.ed25519SignatureBase64).value();
    const std::string keyText = key.publicKeyBase64();
    // A 33-byte key: the real key plus one trailing zero byte, which must not be accepted by
    // ignoring the tail.
    Bytes longKey = key.publicKey();
    longKey.push_back(0);

    // Every key problem maps to the one signature code, from no pinned key to a key text with a
    // leading space or an empty string.
    EXPECT_EQ(refuse(authorization, std::nullopt), LedgerCode::invalidRollbackSignature);
    EXPECT_EQ(refuse(authorization, test::TestSigningKey().publicKeyBase64()), LedgerCode::invalidRollbackSignature);
    EXPECT_EQ(refuse(authorization, base64::encode(longKey)), LedgerCode::invalidRollbackSignature);
    EXPECT_EQ(refuse(authorization, " " + keyText), LedgerCode::invalidRollbackSignature);
    EXPECT_EQ(refuse(authorization, ""), LedgerCode::invalidRollbackSignature);

    // Changing any signed field after signing breaks the signature, whether the field is text or a
    // timestamp.
    auto edited = authorization;
    edited.reasonCode = "cve-2031-0002";
    EXPECT_EQ(refuse(edited, keyText), LedgerCode::invalidRollbackSignature);
    edited = authorization;
    edited.expiresAtUnixSeconds += 1;
    EXPECT_EQ(refuse(edited, keyText), LedgerCode::invalidRollbackSignature);

    edited = authorization;
    // A 63-byte signature, one byte short.
    edited.ed25519SignatureBase64 = base64::encode(Bytes(signature.begin(), signature.end() - 1));
    EXPECT_EQ(refuse(edited, keyText), LedgerCode::invalidRollbackSignature);
    Bytes other = signature;
    // One flipped bit in an otherwise intact signature.
    other[10] ^= 0x01;
    edited.ed25519SignatureBase64 = base64::encode(other);
    EXPECT_EQ(refuse(edited, keyText), LedgerCode::invalidRollbackSignature);
    // Text that does not decode as base64 is also a signature failure, not a field failure.
    edited.ed25519SignatureBase64 = "not base64!";
    EXPECT_EQ(refuse(edited, keyText), LedgerCode::invalidRollbackSignature);
}

TEST(EmergencyRollbackAuthorizationJsonTest, RoundTripsAndRequiresEveryMember) {
    const auto authorization = test::TestSigningKey().signRollback(valid());
    const auto json = authorization.toJson();
    // Eight members: one per field, the signature included.
    EXPECT_EQ(json.size(), 8u);
    // Dumping and parsing again makes the round trip go through text rather than the in-memory
    // json.
    EXPECT_EQ(EmergencyRollbackAuthorization::fromJson(nlohmann::json::parse(json.dump())), authorization);
    for (const auto& member : json.items()) {
        SCOPED_TRACE(member.key());
        auto missing = json;
        missing.erase(member.key());
        EXPECT_EQ(EmergencyRollbackAuthorization::fromJson(missing), std::nullopt);
        auto mistyped = json;
        // Strings become the number 1 and numbers become the string "1", so each member is checked
        // for its type as well as its presence.
        mistyped[member.key()] = member.value().is_string() ? nlohmann::json(1) : nlohmann::json("1");
        EXPECT_EQ(EmergencyRollbackAuthorization::fromJson(mistyped), std::nullopt);
    }
}

TEST(NativeUpdateLedgerErrorTest, KeyringFailureShowsItsStatus) {
    // Status -99103 gets its own explanation and advice ahead of the status number.
    EXPECT_EQ(NativeUpdateLedgerError::keychainFailure(-99103).localizedDescription(),
              "The native update keyring anchor failed. The keyring is locked. Unlock it (log in again, or unlock it "
              "in the keyring manager), then try again (keyring status -99103).");
    // A status without words of its own keeps the plain form.
    EXPECT_EQ(NativeUpdateLedgerError::keychainFailure(-25299).localizedDescription(),
              "The native update keyring anchor failed (keyring status -25299).");
    EXPECT_EQ(NativeUpdateLedgerError(LedgerCode::ledgerLockFailed).localizedDescription(),
              "The native update ledger could not acquire its process lock.");
    // Two keychain failures compare unequal when only their statuses differ, so equality includes
    // the status.
    EXPECT_NE(NativeUpdateLedgerError::keychainFailure(-1), NativeUpdateLedgerError::keychainFailure(-2));
}

}  // namespace
}  // namespace vintrel
