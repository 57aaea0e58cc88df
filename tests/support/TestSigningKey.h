#pragma once

#include <string>

#include "core/platform/UserDefaults.h"
#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/UpdateManifest.h"

namespace vintrel::test {

// An Ed25519 key pair made fresh for one test, standing in for the release or rollback key.
class TestSigningKey {
public:
    TestSigningKey();

    const Bytes& publicKey() const noexcept { return publicKey_; }
    std::string publicKeyBase64() const;
    const Bytes& privateKey() const noexcept { return privateKey_; }

    // The 64-byte signature over message.
    Bytes sign(const Bytes& message) const;
    std::string signatureBase64(const Bytes& message) const;

    // The manifest with its signature field set over its canonical signed text.
    UpdateManifest signManifest(UpdateManifest manifest) const;
    // The authorization with its signature field set over its canonical signed text.
    EmergencyRollbackAuthorization signRollback(EmergencyRollbackAuthorization authorization) const;

private:
    Bytes privateKey_;
    Bytes publicKey_;
};

}  // namespace vintrel::test
