/*
 * Runs SystemNativeAppReleaseVerifier on application bundles sealed by a test fixture with the
 * bundled sealing tool, and checks which NativeUpdateSecurityError code each defect yields. A
 * genuine bundle must pass. Two parameterized suites then run a table of changes made after
 * sealing and a table of sealing options, one test per row. The remaining tests cover requirements
 * the tool cannot parse, unreadable file modes seen by root and by an ordinary user, and a missing
 * tool. Every verification builds a fresh verifier from the system command runner and the
 * fixture's tool path, and checks version 1.2.3 against the fixture's release identity.
 */
#include "core/update/SystemNativeAppReleaseVerifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "codesign/CodeSeal.h"
#include "core/update/NativeUpdateSecurityError.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/ErrorCodeOf.h"
#include "support/OrdinaryUser.h"
#include "support/SealedBundleFixture.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPaths.h"

namespace vintrel {
namespace {

using SecurityCode = NativeUpdateSecurityError::Code;
using test::SealedBundleFixture;
namespace fs = std::filesystem;

// Toggles bit 0x20 of the byte that lies fromEnd bytes before the end of the file. Reading and
// writing in place through one stream keeps the file's size and all its other bytes unchanged, so
// only a content check can notice.
void flipByte(const fs::path& file, std::streamoff fromEnd) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(-fromEnd, std::ios::end);
    const char byte = static_cast<char>(stream.get());
    stream.seekp(-fromEnd, std::ios::end);
    stream.put(static_cast<char>(byte ^ 0x20));
}

// Append mode creates the file when it is absent, which is how the tamper cases add a new file.
void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Seals the bundle again without touching the helper, so only the helper's own seal is judged.
void resealBundleOnly(const fs::path& bundle) {
    // The identifier and hardened-runtime flag are the ones the other checks require. After this
    // reseal and staple, the altered helper is the only thing that differs from a genuine release.
    const fs::path signing = test::signingDir();
    codesign::sealBundle(bundle, "com.vintrel.host", codesign::kHardenedRuntimeFlag,
                         {signing / "developer.pem", signing / "developer.key", {}});
    codesign::stapleBundle(bundle, {signing / "notary.pem", signing / "notary.key", {}});
}

class SealedBundleVerification : public ::testing::Test {
protected:
    // Returns the code thrown by verify, or std::nullopt when verification passes. Identity
    // defaults to the fixture's release identity, so a test overrides only the field it examines.
    std::optional<SecurityCode> verifyCode(
        const fs::path& at, const NativeAppReleaseIdentity& identity = SealedBundleFixture::releaseIdentity()) {
        const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                      SealedBundleFixture::codesignTool());
        return test::errorCodeOf<NativeUpdateSecurityError>([&] { verifier.verify(at, "1.2.3", identity); });
    }

    // Each test gets its own temporary folder, so one bundle's changes never reach another test.
    test::TemporaryDirectory folder;
};

TEST_F(SealedBundleVerification, AGenuineSealedAndStapledReleasePasses) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    EXPECT_EQ(verifyCode(bundle), std::nullopt);
}

// One row of the tamper table: a label for the failure message, the change made to a freshly
// sealed bundle, and the code verify must throw.
struct TamperCase {
    std::string name;
    std::function<void(const fs::path&)> tamper;
    SecurityCode expected;
};

// The expected codes show the seal covering more than file contents: an added empty folder, a
// removed or renamed file and a changed mode are all codeSignatureRejected. Links and a FIFO are
// refused as special files. An altered or missing staple is notarizationStapleRejected.
const std::vector<TamperCase> kTamperCases{
    {"byte changed in the main program", [](const fs::path& b) { flipByte(b / "Contents/MacOS/VintrelHost", 100); },
     SecurityCode::codeSignatureRejected},
    {"byte changed in the bundled tool",
     [](const fs::path& b) { flipByte(b / "Contents/Helpers/vintrel-codesign", 5000); },
     SecurityCode::codeSignatureRejected},
    {"byte changed in Info.plist", [](const fs::path& b) { flipByte(b / "Contents/Info.plist", 1); },
     SecurityCode::codeSignatureRejected},
    {"byte changed in the helper's program",
     [](const fs::path& b) { flipByte(b / "Contents/Helpers/VintrelUpdateHelper", 200000); },
     SecurityCode::codeSignatureRejected},
    {"file added", [](const fs::path& b) { append(b / "Contents/Resources-extra", "x"); },
     SecurityCode::codeSignatureRejected},
    {"empty folder added", [](const fs::path& b) { fs::create_directory(b / "Contents/Plugins"); },
     SecurityCode::codeSignatureRejected},
    {"file added beside the seal", [](const fs::path& b) { append(b / "Contents/_CodeSignature/extra", "x"); },
     SecurityCode::codeSignatureRejected},
    {"file removed", [](const fs::path& b) { fs::remove(b / "Contents/Helpers/vintrel-codesign"); },
     SecurityCode::codeSignatureRejected},
    {"file renamed",
     [](const fs::path& b) {
         fs::rename(b / "Contents/Helpers/vintrel-codesign", b / "Contents/Helpers/vintrel-codesign2");
     },
     SecurityCode::codeSignatureRejected},
    {"mode changed", [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/VintrelHost", fs::perms(0700)); },
     SecurityCode::codeSignatureRejected},
    {"symbolic link added", [](const fs::path& b) { fs::create_symlink("MacOS/VintrelHost", b / "Contents/link"); },
     SecurityCode::archiveContainsLinkOrSpecialFile},
    {"hard link added",
     [](const fs::path& b) { fs::create_hard_link(b / "Contents/MacOS/VintrelHost", b / "Contents/MacOS/again"); },
     SecurityCode::archiveContainsLinkOrSpecialFile},
    {"FIFO added", [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0600); },
     SecurityCode::archiveContainsLinkOrSpecialFile},
    {"seal altered", [](const fs::path& b) { flipByte(b / "Contents/_CodeSignature/CodeResources", 30); },
     SecurityCode::codeSignatureRejected},
    {"seal signature altered", [](const fs::path& b) { flipByte(b / "Contents/_CodeSignature/CodeSignature", 20); },
     SecurityCode::codeSignatureRejected},
    {"seal missing", [](const fs::path& b) { fs::remove_all(b / "Contents/_CodeSignature"); },
     SecurityCode::codeSignatureRejected},
    {"staple altered", [](const fs::path& b) { flipByte(b / "Contents/CodeResources", 20); },
     SecurityCode::notarizationStapleRejected},
    {"staple missing", [](const fs::path& b) { fs::remove(b / "Contents/CodeResources"); },
     SecurityCode::notarizationStapleRejected},
    {"helper's own seal altered",
     [](const fs::path& b) {
         // The helper is altered first and the bundle is resealed after, so the outer seal agrees
         // with the altered helper.
         flipByte(b / "Contents/Helpers/VintrelUpdateHelper", 100);
         resealBundleOnly(b);
     },
     SecurityCode::codeSignatureRejected},
};

// Each tampering on its own, as sealing and verifying a bundle is slow under the sanitizers.
class TamperedBundle : public SealedBundleVerification, public ::testing::WithParamInterface<std::size_t> {};

// Seals a new bundle and applies just this row's change, so each code is tied to one change.
TEST_P(TamperedBundle, IsRefusedAtItsStep) {
    const auto& testCase = kTamperCases[GetParam()];
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    testCase.tamper(bundle);
    EXPECT_EQ(verifyCode(bundle), testCase.expected) << testCase.name;
}

// One test per index of kTamperCases, so adding a row adds a test.
INSTANTIATE_TEST_SUITE_P(EveryTampering, TamperedBundle, ::testing::Range<std::size_t>(0, kTamperCases.size()));

// One row of sealing options: change edits the default options before the bundle is built.
struct SigningCase {
    std::string name;
    std::function<void(test::SealedBundleOptions&)> change;
    SecurityCode expected;
};

// The default options build a passing bundle, and each row changes one of them. Another team or
// anchor fails the seal, and missing hardened runtime or a decoy certificate fails the signing
// identity. A missing staple fails the staple check, and com.vintrel.hostx is not the expected
// identifier.
const std::vector<SigningCase> kSigningCases{
    {"another team", [](auto& o) { o.signer = test::BundleSigner::otherTeam; }, SecurityCode::codeSignatureRejected},
    {"a root other than the anchor", [](auto& o) { o.signer = test::BundleSigner::foreignAnchor; },
     SecurityCode::codeSignatureRejected},
    {"no hardened runtime", [](auto& o) { o.hardenedRuntime = false; }, SecurityCode::releaseSignatureIdentityMismatch},
    // Only the signer's chain is shown, so a carried certificate cannot lend the signer its name.
    {"a plain signer carrying a decoy Developer ID certificate",
     [](auto& o) { o.signer = test::BundleSigner::plainWithDecoy; }, SecurityCode::releaseSignatureIdentityMismatch},
    {"not stapled", [](auto& o) { o.staple = false; }, SecurityCode::notarizationStapleRejected},
    {"another identifier", [](auto& o) { o.identifier = "com.vintrel.hostx"; },
     SecurityCode::applicationIdentityMismatch},
};

// Only a hardened, stapled release of the configured team under the anchor is accepted.
class DifferentlySealedBundle : public SealedBundleVerification, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DifferentlySealedBundle, IsRefused) {
    const auto& testCase = kSigningCases[GetParam()];
    const auto bundle = folder / "VintrelHost.app";
    test::SealedBundleOptions options;
    testCase.change(options);
    // Unlike the tamper suite, the change is made before sealing, so the seal itself is valid for
    // what it covers.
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
    // With the team left out of the requirement, another team's seal passes. The refusal must then
    // come from the separate check of the signing identity, which gives
    // releaseSignatureIdentityMismatch.
    identity.designatedRequirement = "identifier \"com.vintrel.host\" and anchor apple generic";
    EXPECT_EQ(verifyCode(bundle, identity), SecurityCode::releaseSignatureIdentityMismatch);
}

TEST_F(SealedBundleVerification, ARequirementOutsideTheToolsGrammarFailsClosed) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    auto identity = SealedBundleFixture::releaseIdentity();
    // Rejected forms here include an "or", a bare anchor, a cdhash and a certificate field. Each
    // must end as codeSignatureRejected, so a requirement the tool cannot parse never lets a
    // bundle through.
    for (const std::string requirement :
         {"identifier \"com.vintrel.host\" or anchor apple generic", "anchor apple", "cdhash H\"00\"",
          "identifier \"com.vintrel.host\" and certificate leaf[subject.CN] = \"x\""}) {
        identity.designatedRequirement = requirement;
        EXPECT_EQ(verifyCode(bundle, identity), SecurityCode::codeSignatureRejected) << requirement;
    }
}

// A folder its owner may not list and enter, or a file its owner may not read, is judged by its mode
// and never entered or read: root, who could read it, and an ordinary user, who cannot, get one
// answer, and a genuine bundle passes for both. Each meets the bundle as its own: the ordinary
// user's half runs in a child that dropped to that user, on the bundle given to it.
TEST_F(SealedBundleVerification, UnreadableFilesAndFoldersGiveRootAndAnOrdinaryUserOneAnswer) {
    // Only root can drop to an ordinary user, so the test is skipped otherwise. The 0755 mode lets
    // that user reach the bundle inside the folder.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the same check as an ordinary user";
    fs::permissions(folder.path(), fs::perms(0755));
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    // Reduces each run to a comparable string: the error's localized description, or "verified"
    // when verify throws nothing.
    const auto answer = [&bundle]() -> std::string {
        const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                      SealedBundleFixture::codesignTool());
        try {
            verifier.verify(bundle, "1.2.3", SealedBundleFixture::releaseIdentity());
        } catch (const Error& error) {
            return error.localizedDescription();
        }
        return "verified";
    };
    const std::string unsafe = "The update does not contain a safe Linux application bundle.";
    // Setting 0755 on Contents keeps the bundle genuine. Folders missing owner read or execute
    // (0300, 0600, 0000) and files missing owner read (0200, 0311) must all give the unsafe
    // message.
    const std::vector<test::ModeCase> cases{
        {"Contents", fs::perms(0755), "verified"},        {"Contents/Helpers", fs::perms(0300), unsafe},
        {"Contents/Helpers", fs::perms(0600), unsafe},    {"Contents/Helpers", fs::perms(0000), unsafe},
        {"Contents/Info.plist", fs::perms(0200), unsafe}, {"Contents/MacOS/VintrelHost", fs::perms(0311), unsafe},
    };
    EXPECT_EQ(test::answersWithModes(bundle, cases, answer), test::expectedAlike(cases));
}

TEST_F(SealedBundleVerification, AMissingToolIsSystemToolFailedWithItsName) {
    const auto bundle = folder / "VintrelHost.app";
    SealedBundleFixture::makeBundle(bundle);
    // The tool path does not exist, and the expected error carries only its file name,
    // vintrel-codesign, without the folders.
    const SystemNativeAppReleaseVerifier verifier(std::make_shared<SystemNativeUpdateCommandRunner>(),
                                                  folder / "missing" / "vintrel-codesign");
    EXPECT_EQ(test::errorOf<NativeUpdateSecurityError>(
                  [&] { verifier.verify(bundle, "1.2.3", SealedBundleFixture::releaseIdentity()); }),
              NativeUpdateSecurityError::systemToolFailed("vintrel-codesign"));
}

}  // namespace
}  // namespace vintrel
