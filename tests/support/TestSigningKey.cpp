/*
 * Holds a freshly generated Ed25519 key pair and signs with its private half. It signs raw bytes,
 * or it fills the signature field of an update manifest or rollback authorization with a Base64
 * signature over that object's canonical payload.
 */
#include "support/TestSigningKey.h"

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"

namespace vintrel::test {

TestSigningKey::TestSigningKey() {
    auto pair = crypto::generateEd25519KeyPair();
    privateKey_ = std::move(pair.privateKey);
    publicKey_ = std::move(pair.publicKey);
}

std::string TestSigningKey::publicKeyBase64() const { return base64::encode(publicKey_); }

Bytes TestSigningKey::sign(const Bytes& message) const { return crypto::ed25519Sign(privateKey_, message); }

std::string TestSigningKey::signatureBase64(const Bytes& message) const { return base64::encode(sign(message)); }

UpdateManifest TestSigningKey::signManifest(UpdateManifest manifest) const {
    // The payload comes from the manifest as it was passed in, before its signature field is
    // overwritten. The copy is returned with only that field changed.
    manifest.ed25519SignatureBase64 = signatureBase64(manifest.canonicalSigningPayload());
    return manifest;
}

EmergencyRollbackAuthorization TestSigningKey::signRollback(EmergencyRollbackAuthorization authorization) const {
    authorization.ed25519SignatureBase64 = signatureBase64(authorization.canonicalSigningPayload());
    return authorization;
}

}  // namespace vintrel::test
