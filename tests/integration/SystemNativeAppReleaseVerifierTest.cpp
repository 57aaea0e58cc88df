#include "core/update/SystemNativeAppReleaseVerifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "codesign/CodeSeal.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/ErrorCodeOf.h"
#include "support/SealedBundleFixture.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

using Code = NativeUpdateSecurityError::Code;
using test::SealedBundleFixture;
namespace fs = std::filesystem;

void flipByte(const fs::path& file, std::streamoff fromEnd) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(-fromEnd, std::ios::end);
    const char byte = static_cast<char>(stream.get());
    stream.seekp(-fromEnd, std::ios::end);
    stream.put(static_cast<char>(byte ^ 0x20));
}

void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Seals the bundle again without touching the helper, so only the helper's own seal is judged.
void resealBundleOnly(const fs::path& bundle) {
    const fs::path signing = test::signingDir();
    codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag,
                         {signing / "developer.pem", signing / "developer.key", {}});
    codesign::stapleBundle(bundle, {signing / "notary.pem", signing / "notary.key", {}});
}

class SealedBundleVerification : public ::testing::Test {
protected:
    std::optional<Code> verifyCode(const fs::path& at,
                                   const NativeAppReleaseIdentity& identity = SealedBundleFixture::releaseIdentity()) {
        const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                      SealedBundleFixture::codesignTool());
        return test::errorCodeOf<NativeUpdateSecurityError>([&] { verifier.verify(at, "1.2.3", identity); });
    }

    test::TemporaryDirectory folder;
};

TEST_F(SealedBundleVerification, AGenuineSealedAndStapledReleasePasses) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    EXPECT_EQ(verifyCode(bundle), std::nullopt);
}

struct TamperCase {
    std::string name;
    std::function<void(const fs::path&)> tamper;
    Code expected;
};

const std::vector<TamperCase> kTamperCases{
    {"byte changed in the main program", [](const fs::path& b) { flipByte(b / "Contents/MacOS/VintrelHost", 100); },
     Code::codeSignatureRejected},
    {"byte changed in the bundled tool",
     [](const fs::path& b) { flipByte(b / "Contents/Helpers/vintrel-codesign", 5000); }, Code::codeSignatureRejected},
    {"byte changed in Info.plist", [](const fs::path& b) { flipByte(b / "Contents/Info.plist", 1); },
     Code::codeSignatureRejected},
    {"byte changed in the helper's program",
     [](const fs::path& b) { flipByte(b / "Contents/Helpers/VintrelUpdateHelper", 200000); },
     Code::codeSignatureRejected},
    {"file added", [](const fs::path& b) { append(b / "Contents/Resources-extra", "x"); }, Code::codeSignatureRejected},
    {"empty folder added", [](const fs::path& b) { fs::create_directory(b / "Contents/Plugins"); },
     Code::codeSignatureRejected},
    {"file added beside the seal", [](const fs::path& b) { append(b / "Contents/_CodeSignature/extra", "x"); },
     Code::codeSignatureRejected},
    {"file removed", [](const fs::path& b) { fs::remove(b / "Contents/Helpers/vintrel-codesign"); },
     Code::codeSignatureRejected},
    {"file renamed",
     [](const fs::path& b) {
         fs::rename(b / "Contents/Helpers/vintrel-codesign", b / "Contents/Helpers/vintrel-codesign2");
     },
     Code::codeSignatureRejected},
    {"mode changed",
     [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/VintrelHost", fs::perms(0700)); },
     Code::codeSignatureRejected},
    {"symbolic link added", [](const fs::path& b) { fs::create_symlink("MacOS/VintrelHost", b / "Contents/link"); },
     Code::archiveContainsLinkOrSpecialFile},
    {"hard link added",
     [](const fs::path& b) { fs::create_hard_link(b / "Contents/MacOS/VintrelHost", b / "Contents/MacOS/again"); },
     Code::archiveContainsLinkOrSpecialFile},
    {"FIFO added", [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0600); },
     Code::archiveContainsLinkOrSpecialFile},
    {"seal altered", [](const fs::path& b) { flipByte(b / "Contents/_CodeSignature/CodeResources", 30); },
     Code::codeSignatureRejected},
    {"seal signature altered", [](const fs::path& b) { flipByte(b / "Contents/_CodeSignature/CodeSignature", 20); },
     Code::codeSignatureRejected},
    {"seal missing", [](const fs::path& b) { fs::remove_all(b / "Contents/_CodeSignature"); },
     Code::codeSignatureRejected},
    {"staple altered", [](const fs::path& b) { flipByte(b / "Contents/CodeResources", 20); },
     Code::notarizationStapleRejected},
    {"staple missing", [](const fs::path& b) { fs::remove(b / "Contents/CodeResources"); },
     Code::notarizationStapleRejected},
    {"helper's own seal altered",
     [](const fs::path& b) {
         flipByte(b / "Contents/Helpers/VintrelUpdateHelper", 100);
         resealBundleOnly(b);
     },
     Code::codeSignatureRejected},
};

// Each tampering on its own, as sealing and verifying a bundle is slow under the sanitizers.
class TamperedBundle : public SealedBundleVerification, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TamperedBundle, IsRefusedAtItsStep) {
    const auto& testCase = kTamperCases[GetParam()];
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    testCase.tamper(bundle);
    EXPECT_EQ(verifyCode(bundle), testCase.expected) << testCase.name;
}

INSTANTIATE_TEST_SUITE_P(EveryTampering, TamperedBundle, ::testing::Range<std::size_t>(0, kTamperCases.size()));

struct SigningCase {
    std::string name;
    std::function<void(test::SealedBundleOptions&)> change;
    Code expected;
};

const std::vector<SigningCase> kSigningCases{
    {"another team", [](auto& o) { o.signer = test::BundleSigner::otherTeam; }, Code::codeSignatureRejected},
    {"a root other than the anchor", [](auto& o) { o.signer = test::BundleSigner::foreignAnchor; },
     Code::codeSignatureRejected},
    {"no hardened runtime", [](auto& o) { o.hardenedRuntime = false; }, Code::releaseSignatureIdentityMismatch},
    // Only the signer's chain is shown, so a carried certificate cannot lend the signer its name.
    {"a plain signer carrying a decoy Developer ID certificate",
     [](auto& o) { o.signer = test::BundleSigner::plainWithDecoy; }, Code::releaseSignatureIdentityMismatch},
    {"not stapled", [](auto& o) { o.staple = false; }, Code::notarizationStapleRejected},
    {"another identifier", [](auto& o) { o.identifier = "com.vintrel.hostx"; }, Code::applicationIdentityMismatch},
};

// Only a hardened, stapled release of the configured team under the anchor is accepted.
class DifferentlySealedBundle : public SealedBundleVerification, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DifferentlySealedBundle, IsRefused) {
    const auto& testCase = kSigningCases[GetParam()];
    const auto bundle = folder / "VintrelHost.app";
    test::SealedBundleOptions options;
    testCase.change(options);
    SealedBundleFixture::makeBundle(bundle, options);
    EXPECT_EQ(verifyCode(bundle), testCase.expected) << testCase.name;
}

INSTANTIATE_TEST_SUITE_P(SignerAndSealOptions, DifferentlySealedBundle,
                         ::testing::Range<std::size_t>(0, kSigningCases.size()));

TEST_F(SealedBundleVerification, AnotherTeamPassesTheSealWhenTheRequirementOmitsTheTeamAndFailsOnTheDisplay) {
    const auto bundle = folder / "VintrelHost.app";
    test::SealedBundleOptions options;
    options.signer = test::BundleSigner::otherTeam;
    SealedBundleFixture::makeBundle(bundle, options);
    auto identity = SealedBundleFixture::releaseIdentity();
    identity.designatedRequirement = "identifier \"com.vintrel.host\" and anchor apple generic";
    EXPECT_EQ(verifyCode(bundle, identity), Code::releaseSignatureIdentityMismatch);
}

TEST_F(SealedBundleVerification, ARequirementOutsideTheToolsGrammarFailsClosed) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    auto identity = SealedBundleFixture::releaseIdentity();
    for (const std::string requirement :
         {"identifier \"com.vintrel.host\" or anchor apple generic", "anchor apple", "cdhash H\"00\"",
          "identifier \"com.vintrel.host\" and certificate leaf[subject.CN] = \"x\""}) {
        identity.designatedRequirement = requirement;
        EXPECT_EQ(verifyCode(bundle, identity), Code::codeSignatureRejected) << requirement;
    }
}

TEST_F(SealedBundleVerification, AMissingToolIsSystemToolFailedWithItsName) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                  folder / "missing" / "vintrel-codesign");
    EXPECT_EQ(test::errorOf<NativeUpdateSecurityError>(
                  [&] { verifier.verify(bundle, "1.2.3", SealedBundleFixture::releaseIdentity()); }),
              NativeUpdateSecurityError::systemToolFailed("vintrel-codesign"));
}

}  // namespace
}  // namespace vintrel
