/*
 * Builds a throwaway installer environment. The constructor points environment variables into a
 * temporary folder, wires a shared interceptor, launch modes and file anchor store, and seals the
 * starting bundle at destination. artifact zips a sealed release bundle once per version and hands
 * out fresh copies. installer and ledger build objects around the shared pieces, and the listing
 * helpers read back the resulting folders. installerFromTestEnvironment rebuilds a comparable
 * installer in another process purely from the environment the bed sets.
 */
#include "support/NativeUpdateInstallerTestBed.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/update/DittoNativeUpdateArchiveExtractor.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/SignedUpdateChecker.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "support/SealedBundleFixture.h"
#include "support/TestPaths.h"

namespace vintrel::test {

namespace {

namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;

// Lists the entry names the filter keeps, sorted; a missing or unreadable folder gives an empty
// list because the error code absorbs the failure.
std::vector<std::string> namesIn(const fs::path& folder, const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (keep(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The environment variables are set in the initializer list, before the body runs, and point into
// this bed's folder.
NativeUpdateInstallerTestBed::NativeUpdateInstallerTestBed(const std::string& installedVersion)
    : applications_(folder_ / "Applications"),
      dataHome_("XDG_DATA_HOME", (folder_ / "data").string()),
      team_("VINTREL_TEST_TEAM_IDENTIFIER", SealedBundleFixture::releaseIdentity().teamIdentifier),
      requirement_("VINTREL_TEST_DESIGNATED_REQUIREMENT", SealedBundleFixture::releaseIdentity().designatedRequirement),
      anchorFile_("VINTREL_TEST_ANCHOR_FILE", (folder_ / "anchor.json").string()) {
    fs::create_directories(applications_);
    const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
    // verifier is shared by every installer this bed makes, so a hook set on it affects all of
    // them and calls() collects all their verifications.
    verifier = std::make_shared<InterceptingReleaseVerifier>(
        std::make_shared<SystemNativeAppReleaseVerifier>(runner, SealedBundleFixture::codesignTool()));
    launchModes = std::make_shared<ScriptedLaunchModes>();
    anchorStore = std::make_shared<FileLedgerAnchorStore>(folder_ / "anchor.json");
    // The installed bundle starts sealed at installedVersion, 1.0.0 by default.
    makeReleaseBundle(destination(), installedVersion);
}

fs::path NativeUpdateInstallerTestBed::stateDirectory() const { return Names::defaultStateDirectory(); }

void NativeUpdateInstallerTestBed::makeReleaseBundle(const fs::path& bundle, const std::string& version) const {
    std::error_code ignored;
    // Removal errors are ignored so a missing bundle is fine; makeBundle then builds afresh.
    fs::remove_all(bundle, ignored);
    SealedBundleOptions options;
    options.version = version;
    options.mainProgram = test::fixtureProgram("update_installer_app");
    SealedBundleFixture::makeBundle(bundle, options);
}

PreparedUpdateArtifact NativeUpdateInstallerTestBed::artifact(const std::string& version) const {
    const auto work = folder_ / ("release-" + version);
    const auto archive = folder_ / "downloads" / ("VintrelHost-" + version + ".zip");
    // The zip for a version is built once per bed and reused; later calls for the same version
    // only copy it.
    if (!fs::exists(archive)) {
        fs::create_directories(archive.parent_path());
        makeReleaseBundle(work / "VintrelHost.app", version);
        // zip runs from inside work so the archive holds VintrelHost.app at its top level; -r
        // recurses and -y stores symbolic links as links.
        const auto command = "cd '" + work.string() + "' && zip -qry '" + archive.string() + "' VintrelHost.app";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
        fs::remove_all(work);
    }
    PreparedUpdateArtifact artifact;
    artifact.localURL = archive;
    artifact.byteCount = static_cast<std::int64_t>(fs::file_size(archive));
    artifact.manifest.version = version;
    artifact.manifest.downloadURL = "https://updates.example.com/VintrelHost-" + version + ".zip";
    // The digest and size are taken from the archive itself, so the manifest matches the bytes
    // handed out until a test edits its copy.
    artifact.manifest.sha256 = SignedUpdateChecker::sha256Hex(archive);
    artifact.manifest.artifactSizeBytes = artifact.byteCount;
    // A copy per call, so that a test may change its file without spoiling the next one.
    const auto copy = folder_ / "downloads" / ("copy-" + std::to_string(++artifactCopies_) + ".zip");
    // artifactCopies_ gives each copy a new name; copy_file would throw on an existing file.
    fs::copy_file(archive, copy);
    artifact.localURL = copy;
    return artifact;
}

NativeAppReleaseIdentity NativeUpdateInstallerTestBed::identity() const { return SealedBundleFixture::releaseIdentity(); }

NativeUpdateInstaller NativeUpdateInstallerTestBed::installer(NativeUpdateInstallerExecutionRole role) const {
    return installerWithIdentity(identity(), role);
}

NativeUpdateInstaller NativeUpdateInstallerTestBed::installerWithIdentity(
    std::optional<NativeAppReleaseIdentity> releaseIdentity, NativeUpdateInstallerExecutionRole role) const {
    const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
    // launchModes fills two collaborator slots. Each installer gets its own extractor and command
    // runner but shares verifier, launch modes and anchor store, and takes the bed's clock as it
    // stands now.
    return NativeUpdateInstaller(std::move(releaseIdentity), std::make_shared<DittoNativeUpdateArchiveExtractor>(runner),
                                 verifier, launchModes, launchModes, anchorStore, std::nullopt, clock, role);
}

NativeUpdateVersionLedger NativeUpdateInstallerTestBed::ledger() const {
    // The ledger always reads with the system clock, not the bed's clock.
    return NativeUpdateVersionLedger(Names::ledgerURL(stateDirectory()), anchorStore,
                                     &NativeUpdateInstaller::systemClock);
}

std::vector<std::string> NativeUpdateInstallerTestBed::history() const {
    return namesIn(Names::historyDirectory(stateDirectory()), [](const std::string&) { return true; });
}

std::vector<std::string> NativeUpdateInstallerTestBed::leftovers() const {
    return namesIn(applications_, [](const std::string& name) { return name != "VintrelHost.app"; });
}

std::vector<std::string> NativeUpdateInstallerTestBed::extractionFolders() const {
    return namesIn(stateDirectory(), [](const std::string& name) {
        // A name counts as an extraction folder when the install paths can parse a transaction ID
        // from it.
        return Names::extractionTransactionID(name).has_value();
    });
}

NativeUpdateInstaller installerFromTestEnvironment(NativeUpdateInstallerExecutionRole role,
                                                   const fs::path& codesignTool) {
    // An unset variable reads as an empty string, which then goes into the identity and anchor
    // path as it is.
    const auto environment = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::string() : std::string(value);
    };
    const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
    return NativeUpdateInstaller(
        NativeAppReleaseIdentity{"com.vintrel.host", environment("VINTREL_TEST_TEAM_IDENTIFIER"),
                                 environment("VINTREL_TEST_DESIGNATED_REQUIREMENT")},
        std::make_shared<DittoNativeUpdateArchiveExtractor>(runner),
        std::make_shared<SystemNativeAppReleaseVerifier>(runner, codesignTool),
        std::make_shared<SystemNativeUpdateHealthChecker>(ScriptedLaunchModes::generousLimits()),
        std::make_shared<SystemNativeUpdateApplicationVersionFloorCommitter>(ScriptedLaunchModes::generousLimits()),
        std::make_shared<FileLedgerAnchorStore>(environment("VINTREL_TEST_ANCHOR_FILE")), std::nullopt,
        &NativeUpdateInstaller::systemClock, role);
}

std::string NativeUpdateInstallerTestBed::installedVersion() const { return nativeBundleVersion(destination()); }

}  // namespace vintrel::test
