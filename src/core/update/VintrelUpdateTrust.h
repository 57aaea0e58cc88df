#pragma once

#include <optional>
#include <string>

#include "core/update/NativeAppReleaseIdentity.h"

namespace vintrel {

// The update trust values. The product reads them only through buildTime(), fixed from the build
// settings; nothing at run time (settings, environment, files) can set or replace them. Tests make
// their own values. None is secret: the keys are public keys.
struct VintrelUpdateTrust {
    // Base64 of the 32-byte Ed25519 key whose signatures the checker accepts on manifests.
    std::optional<std::string> releaseEd25519PublicKeyBase64;
    // Base64 of the 32-byte Ed25519 key that signs emergency-rollback authorizations.
    std::optional<std::string> emergencyRollbackEd25519PublicKeyBase64;
    // The code-signing team identifier of release builds.
    std::optional<std::string> releaseTeamIdentifier;
    // The code-signing designated requirement a release build satisfies.
    std::optional<std::string> releaseDesignatedRequirement;
    // The identity the installer verifies bundles against: BundleLayout::bundleIdentifier with the team
    // identifier and designated requirement above; absent unless both are present.
    std::optional<NativeAppReleaseIdentity> nativeAppReleaseIdentity;

    // The values this program was built with; an empty build setting is absent.
    static const VintrelUpdateTrust& buildTime();

    // Trust from raw setting texts, an empty text meaning absent.
    static VintrelUpdateTrust fromSettings(const std::string& releaseKey, const std::string& rollbackKey,
                                           const std::string& teamIdentifier,
                                           const std::string& designatedRequirement);
};

}  // namespace vintrel
