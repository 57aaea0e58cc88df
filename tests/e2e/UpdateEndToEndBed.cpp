/*
 * Builds a throwaway user machine for the update programs. The constructor points the XDG data and
 * cache homes and the launch log into a temporary folder through scoped environment variables,
 * clears the ledger anchor, and lays out the template bundle and signing keys that every release
 * is made from. runMakeRelease runs the release script on that template, optionally under a chosen
 * umask; makeRelease wraps it and decodes the manifest it wrote; install unpacks an artifact into
 * the Applications folder. The remaining readers report the outcome through the launch log, the
 * history folder and leftovers, and the destructor clears the anchor again.
 */
#include "e2e/UpdateEndToEndBed.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/platform/BundleLayout.h"
#include "core/platform/LibsecretSecretStore.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "support/ProgramRun.h"
#include "support/SealedBundleFixture.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace vintrel::test {
namespace {

namespace fs = std::filesystem;
using Names = NativeUpdateInstallPaths;
// The build tree's folders are compiled into this file alone: the other test sources stay the same
// from one clone to the next, for the compiler cache.
const fs::path kPrograms = VINTREL_E2E_PROGRAMS_DIR;

// Copies a program without its debugging sections: a release is sealed, hashed and verified over
// every byte of its bundle many times in a run, and they are most of the bytes of a test build.
void copyProgram(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // Removes any earlier copy first, so objcopy writes a fresh file; fs::remove simply returns
    // false when there is none.
    fs::remove(to);
    const auto run = runProgram("/usr/bin/objcopy", {"--strip-debug", from.string(), to.string()});
    if (run.status != 0) throw std::runtime_error("objcopy failed: " + run.output);
    // Sets the mode outright, so the copy is executable whatever the source's mode or the
    // process's umask.
    fs::permissions(to, fs::perms(0755));
}

std::vector<std::string> namesIn(const fs::path& folder, const std::string& except = {}) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a missing folder into an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // With the default empty except no filename matches, so every entry is kept.
        if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
    }
    // Sorted so tests compare the same list whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// folder_ is declared before these members, so it already exists when its path is read here.
UpdateEndToEndBed::UpdateEndToEndBed()
    : dataHome_("XDG_DATA_HOME", (folder_ / "data").string()),
      cacheHome_("XDG_CACHE_HOME", (folder_ / "cache").string()),
      launchLog_("VINTREL_E2E_LAUNCH_LOG", (folder_ / "launches.log").string()) {
    fs::create_directories(applications());
    // Starts from no ledger anchor in the session's keyring before anything is installed.
    clearLedgerAnchor();
    // The template every release is made from, as a build leaves it.
    const auto bundle = templateBundle();
    // The template carries version 0.1.0; each release run passes its own version to the script.
    makePlainBundle(bundle, "0.1.0");
    copyProgram(SealedBundleFixture::codesignTool(), Names::codesignToolURL(bundle));
    copyProgram(test::agentKeeper(), BundleLayout::agentKeeper(bundle));
    const fs::path signing = test::signingDir();
    fs::create_directories(root() / "keys");
    for (const char* name : {"developer.pem", "developer.key", "notary.pem", "notary.key"}) {
        // copy_file throws if a key is missing or already present at the target.
        fs::copy_file(signing / name, root() / "keys" / name);
    }
    fs::copy_file(VINTREL_E2E_UPDATE_KEY, root() / "keys" / "update-signing.key");
}

UpdateEndToEndBed::~UpdateEndToEndBed() { clearLedgerAnchor(); }

fs::path UpdateEndToEndBed::stateDirectory() const { return Names::defaultStateDirectory(); }

fs::path UpdateEndToEndBed::helperProgram() { return kPrograms / "helper" / "VintrelUpdateHelper"; }

fs::path UpdateEndToEndBed::hostProgram(bool failsHealthCheck) {
    return kPrograms / (failsHealthCheck ? "broken" : "healthy") / "VintrelHost";
}

fs::path UpdateEndToEndBed::releaseCheckProgram() { return kPrograms / "release" / "vintrel-release-check"; }

fs::path UpdateEndToEndBed::applicationProgram() { return kPrograms / "application" / "VintrelHost"; }

fs::path UpdateEndToEndBed::feedAuthorityFile() { return VINTREL_E2E_UPDATE_FEED_CA; }

void UpdateEndToEndBed::useApplication(const fs::path& program) const {
    copyProgram(program, templateBundle() / "Contents" / "MacOS" / "VintrelHost");
}

void UpdateEndToEndBed::makePlainBundle(const fs::path& bundle, const std::string& version) const {
    writeInfoPlist(bundle, BundleInfo{"com.vintrel.host", version, "VintrelHost"});
    copyProgram(hostProgram(), bundle / "Contents" / "MacOS" / "VintrelHost");
    copyProgram(helperProgram(), Names::helperURL(bundle));
}

fs::path UpdateEndToEndBed::releaseFolder(const std::string& version, bool broken) const {
    return root() / "releases" / (version + (broken ? "-broken" : ""));
}

ProgramRun UpdateEndToEndBed::runMakeRelease(const std::string& version, const std::string& downloadFolderURL,
                                             const ReleaseRun& run) const {
    std::vector<std::string> arguments{version,
                                       "--app",
                                       templateBundle().string(),
                                       "--keys",
                                       (root() / "keys").string(),
                                       "--download-url",
                                       downloadFolderURL,
                                       "--release-check",
                                       releaseCheckProgram().string(),
                                       "--output",
                                       releaseFolder(version, run.broken).string()};
    if (run.broken) arguments.insert(arguments.end(), {"--executable", hostProgram(true).string()});
    // Without a umask the script inherits this process's own.
    if (!run.umask) return runProgram(VINTREL_E2E_MAKE_RELEASE, arguments);
    // The builder's shell sets its umask and starts the script in it.
    char mask[8];
    // %03o renders the mask in octal with three digits: 002 becomes "002", 022 becomes "022";
    // umask values fit the eight-byte buffer.
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(*run.umask));
    // Yields /bin/sh -c "umask 002 && exec "$0" "$@"" <script> <arguments...>: sh sets $0 to the
    // script and $@ to the original arguments, and exec hands the shell's process to the script so
    // its exit status is the script's.
    arguments.insert(arguments.begin(), {"-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\"",
                                         VINTREL_E2E_MAKE_RELEASE});
    return runProgram("/bin/sh", arguments);
}

UpdateEndToEndBed::Release UpdateEndToEndBed::makeRelease(const std::string& version,
                                                          const std::string& downloadFolderURL, bool broken) const {
    const auto output = releaseFolder(version, broken);
    // makeRelease never sets a umask; only runMakeRelease callers choose one.
    const auto run = runMakeRelease(version, downloadFolderURL, ReleaseRun{broken, std::nullopt});
    // Unlike runMakeRelease, any nonzero status throws with the script's output.
    if (run.status != 0) throw std::runtime_error("make-release failed: " + run.output);
    std::ifstream in(output / "appcast.json", std::ios::binary);
    const Bytes json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto manifest = UpdateManifest::decode(json);
    if (!manifest) throw std::runtime_error("make-release wrote no manifest");
    // The artifact name follows VintrelHost-<version>.zip, e.g. VintrelHost-1.1.0.zip in
    // releases/1.1.0.
    return {output / ("VintrelHost-" + version + ".zip"), *manifest};
}

void UpdateEndToEndBed::install(const Release& release) const {
    // Unpacks the ZIP into Applications, beside whatever is already there.
    const auto run = runProgram("/usr/bin/bsdtar", {"-x", "-f", release.artifact.string(), "-C", applications().string()});
    if (run.status != 0) throw std::runtime_error("bsdtar failed: " + run.output);
}

std::string UpdateEndToEndBed::installedVersion() const { return nativeBundleVersion(installed()); }

std::vector<std::string> UpdateEndToEndBed::launches() const {
    // The same file the constructor named in VINTREL_E2E_LAUNCH_LOG; when it does not exist yet
    // the list is empty.
    std::ifstream in(root() / "launches.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool UpdateEndToEndBed::waitForLaunches(std::size_t count) const {
    // Polls the log for up to 120 seconds.
    return waitUntil([&] { return launches().size() >= count; }, std::chrono::seconds(120));
}

std::vector<std::string> UpdateEndToEndBed::history() const {
    return namesIn(Names::historyDirectory(stateDirectory()));
}

// Only names other than the installed bundle count as leftovers.
std::vector<std::string> UpdateEndToEndBed::leftovers() const { return namesIn(applications(), "VintrelHost.app"); }

int UpdateEndToEndBed::goneProcessId() {
    const pid_t pid = ::fork();
    // The child exits at once; reaping it below leaves its id naming no running process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void UpdateEndToEndBed::clearLedgerAnchor() {
    // The same service and account the update programs use for the ledger anchor.
    LibsecretSecretStore().clear("com.vintrel.host.update-ledger", "version-floor-anchor-v1");
}

}  // namespace vintrel::test
