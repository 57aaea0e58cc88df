// Stands in for VintrelHost inside the bundles of the end-to-end update runs. Built with test trust,
// it answers the version-floor commit and health-check launch modes through the application's own
// start-up code, and takes the application's update steps on request:
//   VintrelHost --e2e-update <feed URL> <CA file> [--stage-only]
//       checks the feed, downloads and stages the newer release with the application-role
//       installer, then (unless --stage-only) starts the bundle's helper with its own process id
//       and exits, as the application hands over
//   VintrelHost --e2e-stage <artifact> <version>
//       stages a local artifact as if the feed had offered it (for the installer's refusals)
//   VintrelHost
//       a normal start: appends "<version> <pid>" to $VINTREL_E2E_LAUNCH_LOG and exits 0
// Exit status 0 on success, 1 with the error's description on standard error.
// The build with VINTREL_E2E_FAILS_HEALTH_CHECK exits 1 when asked for the health check.
// With VINTREL_E2E_UNSTARTABLE_AFTER_COMMIT=1 in its environment, a successful version-floor commit
// takes the execute bits off its own program, so that the bundle can no longer be started.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/UpdateLaunchModes.h"
#include "core/platform/CurlHttpClient.h"
#include "core/platform/DetachedProcess.h"
#include "core/platform/Error.h"
#include "core/update/NativeUpdateHealthCheckResponder.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLaunchModes.h"
#include "core/update/NativeUpdateVersionFloorCommitResponder.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/SystemNativeUpdateInstaller.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "core/update/VintrelUpdateTrust.h"

namespace {

namespace fs = std::filesystem;
using namespace vintrel;

void stage(const PreparedUpdateArtifact& artifact, const fs::path& bundle) {
    auto installer = makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole::application);
    installer.stage(artifact, bundle, NativeUpdateInstallPaths::defaultStateDirectory(), std::nullopt);
    std::cout << "staged " << artifact.manifest.version << std::endl;
}

void update(const fs::path& bundle, const std::string& feedURL, const fs::path& caFile, bool handOver) {
    UpdateChannelConfig config;
    config.feedURL = feedURL;
    config.currentVersion = nativeBundleVersion(bundle);
    const auto client = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{caFile, 10});
    const SignedUpdateChecker checker(std::make_shared<UpdateFeedFetcher>(client),
                                      std::make_shared<UpdateArtifactDownloader>(client),
                                      VintrelUpdateTrust::buildTime().releaseEd25519PublicKeyBase64);
    stage(checker.prepareUpdate(config), bundle);
    if (handOver) {
        startDetachedProcess(NativeUpdateInstallPaths::helperURL(bundle),
                             {"--parent-pid", std::to_string(::getpid())});
    }
}

void stageLocal(const fs::path& bundle, const fs::path& file, const std::string& version) {
    PreparedUpdateArtifact artifact;
    artifact.localURL = file;
    artifact.byteCount = static_cast<std::int64_t>(fs::file_size(file));
    artifact.manifest.version = version;
    artifact.manifest.sha256 = SignedUpdateChecker::sha256Hex(file);
    artifact.manifest.artifactSizeBytes = artifact.byteCount;
    artifact.manifest.downloadURL = "https://127.0.0.1/artifacts/" + file.filename().string();
    stage(artifact, bundle);
}

void recordLaunch(const fs::path& bundle) {
    const char* log = std::getenv("VINTREL_E2E_LAUNCH_LOG");
    if (log == nullptr) return;
    std::ofstream(log, std::ios::app) << nativeBundleVersion(bundle) << " " << ::getpid() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VINTREL_E2E_FAILS_HEALTH_CHECK
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], NativeUpdateHealthCheckResponder::kFlag) == 0) return 1;
    }
#endif
    if (const auto status = runUpdateLaunchModes(argc, argv)) {
        const char* unstartable = std::getenv("VINTREL_E2E_UNSTARTABLE_AFTER_COMMIT");
        if (*status == 0 && unstartable != nullptr && std::strcmp(unstartable, "1") == 0 &&
            std::strcmp(argv[1], NativeUpdateVersionFloorCommitResponder::kFlag) == 0) {
            fs::permissions(fs::read_symlink("/proc/self/exe"), fs::perms(0644));
        }
        return *status;
    }

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        const auto bundle = NativeUpdateLaunchModes::runningBundlePath();
        if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "--e2e-update") {
            update(bundle, arguments[1], arguments[2], arguments.size() == 3);
        } else if (arguments.size() == 3 && arguments[0] == "--e2e-stage") {
            stageLocal(bundle, arguments[1], arguments[2]);
        } else if (arguments.empty()) {
            recordLaunch(bundle);
        } else {
            std::cerr << "unknown command line\n";
            return 64;
        }
    } catch (const Error& error) {
        std::cerr << error.localizedDescription() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
