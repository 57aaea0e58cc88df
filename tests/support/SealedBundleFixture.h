#pragma once

#include <filesystem>
#include <string>

#include "core/update/NativeAppReleaseIdentity.h"

namespace vintrel::test {

// Who seals a test bundle: the trusted developer of team TESTTEAM01, a developer of another team
// under the same anchor, a certificate of team TESTTEAM01 issued by a root the tool does not trust,
// or a plain code-signing certificate of team TESTTEAM01 under the anchor whose signature also
// carries a decoy certificate named like the developer's.
enum class BundleSigner { developer, otherTeam, foreignAnchor, plainWithDecoy };

// How SealedBundleFixture builds a bundle.
struct SealedBundleOptions {
    std::string version = "1.2.3";
    std::string identifier = "com.vintrel.host";
    // Copied to Contents/MacOS/VintrelHost; empty: the launch-mode fixture program.
    std::filesystem::path mainProgram;
    // Copied to Contents/Helpers/VintrelUpdateHelper; empty: the same program as the main one.
    std::filesystem::path helperProgram;
    BundleSigner signer = BundleSigner::developer;
    bool hardenedRuntime = true;
    bool staple = true;
};

// Builds real VintrelHost.app bundles (Info.plist, Contents/MacOS/VintrelHost,
// Contents/Helpers/VintrelUpdateHelper, Contents/Helpers/vintrel-codesign) and seals and staples
// them with signing material made at build time, which the test build of vintrel-codesign trusts.
class SealedBundleFixture {
public:
    SealedBundleFixture() = delete;

    // The team of the trusted test developer certificate.
    static constexpr const char* teamIdentifier = "TESTTEAM01";

    // The build of vintrel-codesign whose compiled-in anchor is the tests' anchor.
    static std::filesystem::path codesignTool();

    // com.vintrel.host of team TESTTEAM01 with the requirement naming identifier, anchor and team.
    static NativeAppReleaseIdentity releaseIdentity();

    // Creates bundle (a folder that must not exist yet) and seals it as options say.
    static void makeBundle(const std::filesystem::path& bundle, const SealedBundleOptions& options = {});

    // Seals the helper and then the bundle again as they are now (and staples when options.staple),
    // for example after a test changed a file on purpose.
    static void seal(const std::filesystem::path& bundle, const SealedBundleOptions& options = {});
};

}  // namespace vintrel::test
