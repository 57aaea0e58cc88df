/*
 * Builds a signed application bundle for tests. makeBundle writes its info list, copies the main
 * program, the helper and the codesign tool into it, and then seal signs the helper and the bundle
 * with identities from the signing folder, stapling the bundle with the notary identity when
 * asked. makeBundle needs a path where nothing exists yet.
 */
#include "support/SealedBundleFixture.h"

#include <stdexcept>

#include "codesign/CodeSeal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "support/UpdateBundleFixture.h"
#include "support/TestPaths.h"

namespace vintrel::test {
namespace {

// The signing folder is looked up once, when the program's statics are initialised.
const std::filesystem::path kSigningDir = test::signingDir();

codesign::SigningIdentity identityNamed(const std::string& name) {
    // Each identity is the two files name.pem and name.key in the signing folder and nothing more.
    return {kSigningDir / (name + ".pem"), kSigningDir / (name + ".key"), {}};
}

codesign::SigningIdentity signerFor(BundleSigner signer) {
    switch (signer) {
        case BundleSigner::developer:
            return identityNamed("developer");
        case BundleSigner::otherTeam:
            return identityNamed("other-team");
        case BundleSigner::foreignAnchor:
            return identityNamed("foreign");
        case BundleSigner::plainWithDecoy: {
            auto identity = identityNamed("plain-signer");
            // plainWithDecoy is the only signer with an extra chain entry, decoy.pem.
            identity.chain.push_back(kSigningDir / "decoy.pem");
            return identity;
        }
    }
    // This line is reached only for a value outside the listed cases.
    throw std::logic_error("unknown signer");
}

void copyProgram(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Mode 0755 makes every copy executable whatever the source file's mode.
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

}  // namespace

std::filesystem::path SealedBundleFixture::codesignTool() { return test::codesignTool(); }

NativeAppReleaseIdentity SealedBundleFixture::releaseIdentity() {
    // The requirement text names the team identifier, as does the second member.
    return {"com.vintrel.host", teamIdentifier,
            std::string("identifier \"com.vintrel.host\" and anchor apple generic and certificate leaf[subject.OU] = \"") +
                teamIdentifier + "\""};
}

void SealedBundleFixture::makeBundle(const std::filesystem::path& bundle, const SealedBundleOptions& options) {
    // symlink_status makes a dangling symlink at the path count as existing too.
    if (std::filesystem::exists(std::filesystem::symlink_status(bundle))) {
        throw std::runtime_error("the bundle folder already exists: " + bundle.string());
    }
    // The main program defaults to the update_launch_mode_app fixture, and the helper defaults to
    // the main program.
    const auto mainProgram = options.mainProgram.empty()
                                 ? test::fixtureProgram("update_launch_mode_app")
                                 : options.mainProgram;
    writeInfoPlist(bundle, BundleInfo{options.identifier, options.version, "VintrelHost"});
    copyProgram(mainProgram, bundle / "Contents" / "MacOS" / "VintrelHost");
    copyProgram(options.helperProgram.empty() ? mainProgram : options.helperProgram,
                NativeUpdateInstallPaths::helperURL(bundle));
    copyProgram(codesignTool(), NativeUpdateInstallPaths::codesignToolURL(bundle));
    seal(bundle, options);
}

void SealedBundleFixture::seal(const std::filesystem::path& bundle, const SealedBundleOptions& options) {
    const auto signer = signerFor(options.signer);
    // One flags value, hardened runtime or 0, applies to the helper and the bundle alike.
    const std::uint64_t flags = options.hardenedRuntime ? codesign::kHardenedRuntimeFlag : 0;
    codesign::sealProgram(NativeUpdateInstallPaths::helperURL(bundle), "com.vintrel.host.update-helper",
                          flags, signer);
    // The helper is sealed first under its own identifier, then the whole bundle under
    // options.identifier.
    codesign::sealBundle(bundle, options.identifier, flags, signer);
    if (options.staple) codesign::stapleBundle(bundle, identityNamed("notary"));
}

}  // namespace vintrel::test
