// Staging a 256 MiB release with the real installer (artifact re-check, ZIP pre-check, bsdtar
// extraction, three seal verifications, the copy beside the installed bundle) next to the raw work
// it cannot avoid, in the same run: `openssl dgst -sha256` of the artifact, bsdtar -x, cp -r, and
// openssl dgst over the extracted files three times (openssl uses the processor's SHA instructions,
// Debian's sha256sum does not, so only openssl is a floor). Prints both, their ratio, and where
// staging spent its time.
//   installer-staging [payload MiB]      (default 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "core/update/DittoNativeUpdateArchiveExtractor.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/NativeUpdateInstallerTestBed.h"
#include "support/SealedBundleFixture.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vintrel;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
}

// Times every call of the collaborator it wraps.
struct TimedVerifier final : NativeAppReleaseVerifying {
    std::shared_ptr<const NativeAppReleaseVerifying> inner;
    mutable double seconds = 0;
    void verify(const fs::path& app, const std::string& version, const NativeAppReleaseIdentity& id) const override {
        const auto start = Clock::now();
        inner->verify(app, version, id);
        seconds += secondsSince(start);
    }
};

struct TimedExtractor final : NativeUpdateArchiveExtracting {
    std::shared_ptr<const NativeUpdateArchiveExtracting> inner;
    mutable double seconds = 0;
    fs::path extractVerifiedShape(const fs::path& archive, const fs::path& into) const override {
        const auto start = Clock::now();
        auto bundle = inner->extractVerifiedShape(archive, into);
        seconds += secondsSince(start);
        return bundle;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int payloadMiB = argc > 1 ? std::atoi(argv[1]) : 256;
    test::NativeUpdateInstallerTestBed bed;

    // A release whose payload is 32 files of random bytes (incompressible, like program code).
    const auto release = bed.root() / "release" / "VintrelHost.app";
    test::SealedBundleOptions options;
    options.version = "2.0.0";
    options.mainProgram = test::fixtureProgram("update_installer_app");
    std::mt19937_64 random(42);
    const auto payload = bed.root() / "payload";
    fs::create_directories(payload);
    const std::size_t fileBytes = static_cast<std::size_t>(payloadMiB) * 1024 * 1024 / 32;
    std::string bytes(fileBytes, '\0');
    for (int i = 0; i < 32; ++i) {
        for (auto& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(payload / ("blob-" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
    fs::create_directories(release.parent_path());
    test::SealedBundleFixture::makeBundle(release, options);
    fs::create_directories(release / "Contents" / "Resources");
    fs::copy(payload, release / "Contents" / "Resources" / "payload", fs::copy_options::recursive);
    test::SealedBundleFixture::seal(release, options);
    const auto archive = bed.root() / "VintrelHost-2.0.0.zip";
    run("cd '" + release.parent_path().string() + "' && zip -qry -1 '" + archive.string() + "' VintrelHost.app");

    PreparedUpdateArtifact artifact;
    artifact.localURL = archive;
    artifact.byteCount = static_cast<std::int64_t>(fs::file_size(archive));
    artifact.manifest.version = "2.0.0";
    artifact.manifest.sha256 = SignedUpdateChecker::sha256Hex(archive);
    artifact.manifest.artifactSizeBytes = artifact.byteCount;
    run("cat '" + archive.string() + "' > /dev/null");

    // The raw work.
    const auto raw = bed.root() / "raw";
    fs::create_directories(raw / "x");
    const auto rawStart = Clock::now();
    run("openssl dgst -sha256 '" + archive.string() + "' > /dev/null");
    run("bsdtar -x -f '" + archive.string() + "' -C '" + (raw / "x").string() + "'");
    run("cp -r '" + (raw / "x" / "VintrelHost.app").string() + "' '" + (raw / "copy.app").string() + "'");
    for (int i = 0; i < 3; ++i) {
        run("find '" + (raw / "copy.app").string() + "' -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null");
    }
    const double rawSeconds = secondsSince(rawStart);

    // The installer.
    const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
    auto verifier = std::make_shared<TimedVerifier>();
    verifier->inner = std::make_shared<SystemNativeAppReleaseVerifier>(runner, test::SealedBundleFixture::codesignTool());
    auto extractor = std::make_shared<TimedExtractor>();
    extractor->inner = std::make_shared<DittoNativeUpdateArchiveExtractor>(runner);
    NativeUpdateInstaller installer(bed.identity(), extractor, verifier, bed.launchModes, bed.launchModes,
                                    bed.anchorStore, std::nullopt, &NativeUpdateInstaller::systemClock,
                                    NativeUpdateInstallerExecutionRole::application);
    const auto shaStart = Clock::now();
    (void)SignedUpdateChecker::sha256Hex(archive);
    const double shaSeconds = secondsSince(shaStart);
    const auto stageStart = Clock::now();
    installer.stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
    const double stageSeconds = secondsSince(stageStart);

    const double ratio = stageSeconds / rawSeconds;
    std::printf("artifact: %.0f MiB zip of a %d MiB payload\n", artifact.byteCount / 1048576.0, payloadMiB);
    std::printf("raw work (openssl dgst, bsdtar -x, cp -r, 3x dgst):   %.2f s\n", rawSeconds);
    std::printf("installer stage:                                     %.2f s\n", stageSeconds);
    std::printf("  artifact SHA-256 (measured alone):  %.2f s\n", shaSeconds);
    std::printf("  pre-check + extraction:             %.2f s\n", extractor->seconds);
    std::printf("  three verifications:               %.2f s\n", verifier->seconds);
    std::printf("  rest (copy, ledger, journal, sync): %.2f s\n",
                stageSeconds - shaSeconds - extractor->seconds - verifier->seconds);
    std::printf("ratio (stage / raw): %.2f\n", ratio);
    return 0;
}
