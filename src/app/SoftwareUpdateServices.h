#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/update/NativeUpdateInstaller.h"
#include "core/update/SignedUpdateChecker.h"

namespace vintrel {

// What the software-update section reaches outside itself: the checker and the application-role
// installer, where the running bundle and the update state live, and the hand-over to the helper.
// Unset members take the real ones (withDefaults); tests pass their own.
struct SoftwareUpdateServices {
    // The signed feed checker with the build-time release key; its calls block (worker threads).
    std::shared_ptr<const SignedUpdateChecker> checker;
    // The installer in the application role with the build-time release identity; stage blocks.
    std::shared_ptr<NativeUpdateInstaller> installer;
    // The running application's bundle folder (the staging destination and the helper's home).
    std::filesystem::path bundleDirectory;
    // The per-user update state directory, where the install journal lives.
    std::filesystem::path stateDirectory;
    // The folder of the downloads, one <uuid> folder each (the downloader's private temporary one).
    std::filesystem::path downloadsFolder;
    // Starts a program with arguments and does not wait for it; throws the platform's error.
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&)> startProgram;
    // This process's id.
    std::function<pid_t()> processId;
    // Ends the application at the hand-over to the helper. The application supplies its Quit (the
    // agent is asked to drain, then the application ends at once); unset, only the event loop ends.
    std::function<void()> terminateApplication;

    // Fills the unset members with the real ones.
    static SoftwareUpdateServices withDefaults(SoftwareUpdateServices services);

    // The journal of stateDirectory (NativeUpdateInstallPaths::journalURL).
    std::filesystem::path journalPath() const;
    // The update helper of bundleDirectory (NativeUpdateInstallPaths::helperURL).
    std::filesystem::path helperPath() const;
    // Removes what stopped or finished updates left (the installer's sweep); blocks on the
    // transaction lock, so it belongs on a worker. Throws the sweep's error.
    void sweepLeftovers() const;
    // The sweep of the running installation with the real installer and default locations; it
    // builds no checker, so it may run on its own thread at start-up.
    static void sweepRunningInstallation();
};

}  // namespace vintrel
