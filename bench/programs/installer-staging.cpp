// Staging a 256 MiB release with the real installer (artifact re-check, ZIP pre-check, bsdtar
// extraction, seal verifications of the installed, the extracted and the copied bundle, the durable
// copy beside the installed bundle) next to the raw work it cannot avoid, in the same process, timed
// the same way, run after run: SHA-256 of the artifact (OpenSSL's EVP), bsdtar -x, SHA-256 of every
// extracted file, a copy that fsyncs every file and folder as staging's does, SHA-256 of every copied
// and every installed file, and removing the extraction. Prints each run, min / median / max of both,
// the ratio of the medians, and where staging spent its time.
//   installer-staging [--runs N] [payload MiB]      (defaults: 3 runs, 256 MiB)
// Run it pinned to one core (bench/installer-staging.sh does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "FloorWork.h"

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

// One release, staged once by the installer and once by the raw work, each from a warm cache.
struct RunResult {
    double raw = 0, stage = 0, sha = 0, extraction = 0, verification = 0;
    double artifactMiB = 0;
};

RunResult runOnce(int payloadMiB, int index) {
    test::NativeUpdateInstallerTestBed bed;

    // A release whose payload is 32 files of random bytes (incompressible, like program code).
    const auto release = bed.root() / "release" / "VintrelHost.app";
    test::SealedBundleOptions options;
    options.version = "2.0.0";
    options.mainProgram = test::fixtureProgram("update_installer_app");
    std::mt19937_64 random(42 + static_cast<unsigned>(index));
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
    fs::remove_all(payload);
    test::SealedBundleFixture::seal(release, options);
    const auto archive = bed.root() / "VintrelHost-2.0.0.zip";
    run("cd '" + release.parent_path().string() + "' && zip -qry -1 '" + archive.string() + "' VintrelHost.app");
    fs::remove_all(release.parent_path());

    PreparedUpdateArtifact artifact;
    artifact.localURL = archive;
    artifact.byteCount = static_cast<std::int64_t>(fs::file_size(archive));
    artifact.manifest.version = "2.0.0";
    artifact.manifest.sha256 = SignedUpdateChecker::sha256Hex(archive);
    artifact.manifest.artifactSizeBytes = artifact.byteCount;
    run("cat '" + archive.string() + "' > /dev/null");
    ::sync();

    RunResult result;
    result.artifactMiB = static_cast<double>(artifact.byteCount) / 1048576.0;

    // The raw work, what staging must do at the least.
    const auto raw = bed.root() / "raw";
    fs::create_directories(raw / "x");
    std::vector<char> buffer(1 << 20);
    std::vector<unsigned char> hashBuffer(1 << 20);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const auto rawStart = Clock::now();
    unsigned mix = floorwork::sha256File(archive, hashBuffer, context);
    run("bsdtar -x -f '" + archive.string() + "' -C '" + (raw / "x").string() + "'");
    mix ^= floorwork::sha256Tree(raw / "x" / "VintrelHost.app").mix;
    floorwork::copyTreeSynced(raw / "x" / "VintrelHost.app", raw / "copy.app", buffer);
    floorwork::fsyncPath(raw, O_RDONLY | O_DIRECTORY);
    mix ^= floorwork::sha256Tree(raw / "copy.app").mix;
    mix ^= floorwork::sha256Tree(bed.destination()).mix;
    fs::remove_all(raw / "x");
    result.raw = secondsSince(rawStart);
    EVP_MD_CTX_free(context);
    fs::remove_all(raw);
    ::sync();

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
    result.sha = secondsSince(shaStart);
    const auto stageStart = Clock::now();
    installer.stage(artifact, bed.destination(), bed.stateDirectory(), std::nullopt);
    result.stage = secondsSince(stageStart);
    result.extraction = extractor->seconds;
    result.verification = verifier->seconds;
    std::printf("  run %d: stage %.3f s, raw work %.3f s (%.2f x)  [%02x]\n", index + 1, result.stage, result.raw,
                result.stage / result.raw, mix);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string spread(const std::vector<double>& values) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f", *std::min_element(values.begin(), values.end()),
                  median(values), *std::max_element(values.begin(), values.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int payloadMiB = 256;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            payloadMiB = std::max(1, std::atoi(argv[i]));
        }
    }
    std::vector<RunResult> results;
    for (int run = 0; run < runs; ++run) results.push_back(runOnce(payloadMiB, run));
    const auto column = [&](double RunResult::*field) {
        std::vector<double> values;
        for (const auto& result : results) values.push_back(result.*field);
        return values;
    };
    std::printf("artifact: %.0f MiB zip of a %d MiB payload, %d runs (min / median / max, seconds)\n",
                results.front().artifactMiB, payloadMiB, runs);
    std::printf("installer stage:                                %s\n", spread(column(&RunResult::stage)).c_str());
    std::printf("raw work (same process, same clock):            %s\n", spread(column(&RunResult::raw)).c_str());
    std::printf("  artifact SHA-256 (measured alone):   %s\n", spread(column(&RunResult::sha)).c_str());
    std::printf("  pre-check + extraction:              %s\n", spread(column(&RunResult::extraction)).c_str());
    std::printf("  three verifications:                 %s\n", spread(column(&RunResult::verification)).c_str());
    std::printf("ratio of the medians (stage / raw): %.2f\n",
                median(column(&RunResult::stage)) / median(column(&RunResult::raw)));
    // For bench/installer-staging.sh.
    for (const auto& [name, field] : {std::pair{"stage", &RunResult::stage}, std::pair{"raw", &RunResult::raw}}) {
        std::printf("seconds %s", name);
        for (const double value : column(field)) std::printf(" %.4f", value);
        std::printf("\n");
    }
    return 0;
}
