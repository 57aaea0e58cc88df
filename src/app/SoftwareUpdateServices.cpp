/*
 * Supplies the real outside dependencies of the update flow and derives the paths it needs.
 * withDefaults fills only the members left empty, so a caller can replace any single one and keep
 * the rest real. The real checker's fetcher and downloader share one HTTP client. journalPath and
 * helperPath are worked out from the two stored folders. sweepLeftovers uses the members as
 * filled, while the static sweepRunningInstallation builds its own installer and takes the default
 * locations, so it needs no services value and no checker.
 */
#include "app/SoftwareUpdateServices.h"

#include <QCoreApplication>

#include <unistd.h>

#include <system_error>
#include <utility>

#include "app/UpdateFeedAuthorities.h"
#include "core/platform/CurlHttpClient.h"
#include "core/platform/DetachedProcess.h"
#include "core/platform/MainBundle.h"
#include "core/platform/Paths.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SystemNativeUpdateInstaller.h"
#include "core/update/UpdateArtifactDownloader.h"
#include "core/update/UpdateFeedFetcher.h"
#include "core/update/VintrelUpdateTrust.h"

namespace vintrel {

namespace {

// The bundle holding the running program; a program run from outside a bundle uses its own
// folder, where the helper is then not found.
std::filesystem::path runningBundleDirectory() {
    const auto bundle = MainBundle::current();
    if (bundle.bundleDirectory()) {
        // The bundle's folder wins whenever MainBundle reports one.
        return *bundle.bundleDirectory();
    }
    // The error_code overload does not throw: if /proc/self/exe cannot be read, read_symlink gives
    // an empty path, and its parent is empty too.
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::filesystem::path defaultDownloadsFolder() {
    return UpdateArtifactDownloader::downloadsFolder(Paths::privateTemporaryDirectoryPath());
}

}  // namespace

SoftwareUpdateServices SoftwareUpdateServices::withDefaults(SoftwareUpdateServices services) {
    if (!services.checker) {
        // One client for both feed and artifact requests, limited to the hosts that
        // updateFeedAuthorities allows.
        auto client = std::make_shared<CurlHttpClient>(CurlHttpClient::Options{updateFeedAuthorities(), 10});
        services.checker = std::make_shared<const SignedUpdateChecker>(
            std::make_shared<UpdateFeedFetcher>(client), std::make_shared<UpdateArtifactDownloader>(client),
            VintrelUpdateTrust::buildTime().releaseEd25519PublicKeyBase64);
    }
    if (!services.installer) {
        // Application role, the same role that sweepRunningInstallation uses.
        services.installer = std::make_shared<NativeUpdateInstaller>(
            makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole::application));
    }
    // An empty path means unset, both here and for the two folders below.
    if (services.bundleDirectory.empty()) {
        services.bundleDirectory = runningBundleDirectory();
    }
    if (services.stateDirectory.empty()) {
        services.stateDirectory = NativeUpdateInstallPaths::defaultStateDirectory();
    }
    if (services.downloadsFolder.empty()) {
        services.downloadsFolder = defaultDownloadsFolder();
    }
    if (!services.startProgram) {
        services.startProgram = [](const std::filesystem::path& program, const std::vector<std::string>& arguments) {
            // Starts the program detached; the lambda returns without waiting for it.
            startDetachedProcess(program, arguments);
        };
    }
    if (!services.processId) {
        services.processId = [] { return ::getpid(); };
    }
    if (!services.terminateApplication) {
        // exit(), not quit(): quit() first closes every window, and closing the main window is
        // the operator's Quit.
        services.terminateApplication = [] { QCoreApplication::exit(0); };
    }
    return services;
}

std::filesystem::path SoftwareUpdateServices::journalPath() const {
    return NativeUpdateInstallPaths::journalURL(stateDirectory);
}

std::filesystem::path SoftwareUpdateServices::helperPath() const {
    return NativeUpdateInstallPaths::helperURL(bundleDirectory);
}

void SoftwareUpdateServices::sweepRunningInstallation() {
    auto installer = makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole::application);
    installer.sweepLeftovers(NativeUpdateInstallPaths::defaultStateDirectory(), runningBundleDirectory(),
                             defaultDownloadsFolder());
}

void SoftwareUpdateServices::sweepLeftovers() const {
    // installer must be set, as withDefaults leaves it; the sweep's errors pass through to the
    // caller.
    installer->sweepLeftovers(stateDirectory, bundleDirectory, downloadsFolder);
}

}  // namespace vintrel
