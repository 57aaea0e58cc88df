#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstaller.h"
#include "core/update/NativeUpdateVersionLedger.h"
#include "core/update/PreparedUpdateArtifact.h"
#include "support/FileLedgerAnchorStore.h"
#include "support/InterceptingReleaseVerifier.h"
#include "support/ScriptedLaunchModes.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel::test {

// A machine for the installer in a temporary folder: the default update state directory (the data
// home points into the folder), an "Applications" folder holding VintrelHost.app sealed at a
// version, update archives of sealed bundles, and installers wired to the real extractor and the
// real release verifier (through an interceptor that can fail a verification on cue), launch modes
// that start the bundle's own program by default, and a ledger anchor kept in a file that the
// launched applications share.
class NativeUpdateInstallerTestBed {
public:
    explicit NativeUpdateInstallerTestBed(const std::string& installedVersion = "1.0.0");

    std::filesystem::path stateDirectory() const;
    std::filesystem::path journalURL() const { return NativeUpdateInstallPaths::journalURL(stateDirectory()); }
    const std::filesystem::path& applications() const { return applications_; }
    std::filesystem::path destination() const { return applications_ / "VintrelHost.app"; }
    const std::filesystem::path& root() const { return folder_.path(); }

    // Builds and seals a release bundle of version at bundle (replacing what is there).
    void makeReleaseBundle(const std::filesystem::path& bundle, const std::string& version) const;
    // A downloaded, verified update archive of a release bundle at version.
    PreparedUpdateArtifact artifact(const std::string& version) const;

    // An installer with the test's trust and collaborators in role.
    NativeUpdateInstaller installer(NativeUpdateInstallerExecutionRole role) const;
    // As installer(), with another release identity (or none).
    NativeUpdateInstaller installerWithIdentity(std::optional<NativeAppReleaseIdentity> identity,
                                                NativeUpdateInstallerExecutionRole role) const;
    NativeAppReleaseIdentity identity() const;

    // A fresh view of the ledger through the shared anchor.
    NativeUpdateVersionLedger ledger() const;
    // The pending journal.
    NativeUpdateInstallJournal journal() const { return NativeUpdateInstallJournal::read(journalURL()); }
    // The archived journals' file names, sorted.
    std::vector<std::string> history() const;
    // Entry names beside the installed bundle other than VintrelHost.app, sorted.
    std::vector<std::string> leftovers() const;
    // Entry names of the state directory that are extraction folders.
    std::vector<std::string> extractionFolders() const;
    // The version the installed bundle's Info.plist names.
    std::string installedVersion() const;

    // The clock of the installers made from here on.
    NativeUpdateInstaller::Clock clock = &NativeUpdateInstaller::systemClock;
    std::shared_ptr<InterceptingReleaseVerifier> verifier;
    std::shared_ptr<ScriptedLaunchModes> launchModes;
    std::shared_ptr<FileLedgerAnchorStore> anchorStore;

private:
    TemporaryDirectory folder_;
    mutable int artifactCopies_ = 0;
    std::filesystem::path applications_;
    ScopedEnvironment dataHome_;
    ScopedEnvironment team_;
    ScopedEnvironment requirement_;
    ScopedEnvironment anchorFile_;
};

// An installer as the bed's programs build it in a process of their own, from the environment the
// bed sets (VINTREL_TEST_TEAM_IDENTIFIER, VINTREL_TEST_DESIGNATED_REQUIREMENT,
// VINTREL_TEST_ANCHOR_FILE), with the real collaborators and codesignTool for the verifier.
NativeUpdateInstaller installerFromTestEnvironment(NativeUpdateInstallerExecutionRole role,
                                                   const std::filesystem::path& codesignTool);

}  // namespace vintrel::test
