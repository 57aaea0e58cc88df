#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/update/UpdateManifest.h"
#include "support/ProgramRun.h"
#include "support/TemporaryDirectory.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel::test {

// A user's machine for the update programs built with test trust: a data home (the update state
// directory), a private temporary folder, an "Applications" folder, a launch log the application
// stand-in appends "<version> <pid>" to on each normal start, and a clean ledger anchor in the
// session's keyring (removed again at the end).
class UpdateEndToEndBed {
public:
    UpdateEndToEndBed();
    ~UpdateEndToEndBed();
    UpdateEndToEndBed(const UpdateEndToEndBed&) = delete;
    UpdateEndToEndBed& operator=(const UpdateEndToEndBed&) = delete;

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path applications() const { return root() / "Applications"; }
    std::filesystem::path installed() const { return applications() / "VintrelHost.app"; }
    std::filesystem::path stateDirectory() const;

    // The programs with test trust: the helper and the application stand-in (healthy or broken).
    static std::filesystem::path helperProgram();
    static std::filesystem::path hostProgram(bool failsHealthCheck = false);

    // The release check scripts/make-release runs, built with test trust.
    static std::filesystem::path releaseCheckProgram();
    // The template bundle every release is made from, as a build leaves it.
    std::filesystem::path templateBundle() const { return root() / "build" / "VintrelHost.app"; }

    // The real application built with test trust, with a test-only automation of its window.
    static std::filesystem::path applicationProgram();
    // Where the application built with test trust reads the update feed's certificate authority.
    static std::filesystem::path feedAuthorityFile();
    // Later releases carry program as their application instead of the stand-in.
    void useApplication(const std::filesystem::path& program) const;

    // An unsealed bundle at bundle with the stand-in and the helper, for the helper's own checks.
    void makePlainBundle(const std::filesystem::path& bundle, const std::string& version) const;

    // What scripts/make-release wrote.
    struct Release {
        std::filesystem::path artifact;
        UpdateManifest manifest;
    };
    // Runs scripts/make-release for version with the test keys, its artifact to be served under
    // downloadFolderURL; a broken release carries the stand-in that fails its health check.
    Release makeRelease(const std::string& version, const std::string& downloadFolderURL, bool broken = false) const;
    // How a run of scripts/make-release is made: a broken release as above, and the umask of the
    // shell it is started from (this process's own when none is given).
    struct ReleaseRun {
        bool broken = false;
        std::optional<mode_t> umask;
    };
    // Runs scripts/make-release as makeRelease does, into releaseFolder(version, run.broken), and
    // returns how it ended, whatever that was.
    ProgramRun runMakeRelease(const std::string& version, const std::string& downloadFolderURL,
                              const ReleaseRun& run) const;
    // Where runMakeRelease writes the release of version.
    std::filesystem::path releaseFolder(const std::string& version, bool broken = false) const;
    // Installs a release as the user would: its artifact unpacked into the applications folder.
    void install(const Release& release) const;

    // The version the installed bundle's Info.plist names.
    std::string installedVersion() const;
    // The launch log's lines.
    std::vector<std::string> launches() const;
    // Waits (generously) until the launch log has count lines; false when it never does.
    bool waitForLaunches(std::size_t count) const;
    // File names in the state directory's history folder.
    std::vector<std::string> history() const;
    // Entries beside the installed bundle other than VintrelHost.app.
    std::vector<std::string> leftovers() const;
    // The id of a process that has ended and been reaped (an application that has exited).
    static int goneProcessId();
    // Clears the ledger anchor item of the session's keyring.
    static void clearLedgerAnchor();

private:
    TemporaryDirectory folder_;
    ScopedEnvironment dataHome_;
    ScopedEnvironment cacheHome_;
    ScopedEnvironment launchLog_;
};

}  // namespace vintrel::test
