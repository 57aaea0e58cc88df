/*
 * Builds the update trust values from setting texts, turning empty texts into absent values, and
 * keeps one instance built from the compiled-in build settings for the program's lifetime.
 */
#include "core/update/VintrelUpdateTrust.h"

#include "BuildSettings.h"
#include "core/platform/BundleLayout.h"

namespace vintrel {

namespace {

std::optional<std::string> presentOrAbsent(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

VintrelUpdateTrust VintrelUpdateTrust::fromSettings(const std::string& releaseKey, const std::string& rollbackKey,
                                                    const std::string& teamIdentifier,
                                                    const std::string& designatedRequirement) {
    VintrelUpdateTrust trust{presentOrAbsent(releaseKey), presentOrAbsent(rollbackKey),
                             presentOrAbsent(teamIdentifier), presentOrAbsent(designatedRequirement), std::nullopt};
    // When only one of the team identifier and the designated requirement is present, no release
    // identity is formed and it stays absent.
    if (trust.releaseTeamIdentifier && trust.releaseDesignatedRequirement) {
        trust.nativeAppReleaseIdentity = NativeAppReleaseIdentity{
            BundleLayout::bundleIdentifier, *trust.releaseTeamIdentifier, *trust.releaseDesignatedRequirement};
    }
    return trust;
}

const VintrelUpdateTrust& VintrelUpdateTrust::buildTime() {
    // A function-local static: it is built once on the first call, thread-safely under C++ rules,
    // and shared by reference afterwards.
    static const VintrelUpdateTrust trust =
        fromSettings(build::kUpdateReleaseSigningPublicKey, build::kUpdateEmergencyRollbackPublicKey,
                     build::kUpdateReleaseTeamIdentifier, build::kUpdateReleaseDesignatedRequirement);
    return trust;
}

}  // namespace vintrel
