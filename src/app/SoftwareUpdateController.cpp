/*
 * Drives the software update stages for the settings form: checking, downloading, staging,
 * resuming and handing over to the update helper. Blocking calls run through
 * BackgroundJobs::runThenPost, and their outcomes come back on the main queue as Attempt values.
 * activity_ holds the step in progress, while preparedUpdate_, pendingTransaction_ and
 * verifiedUpdateAvailable_ hold what is already known. stage() and controls() derive the display
 * from these. Every state change goes through begin(), finish() or handedOver(), which call the
 * changed callback. load() reads the channel config, notices a leftover journal and reports the
 * newest rolled-back install once.
 */
#include "app/SoftwareUpdateController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/ErrorText.h"
#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/UpdateChannelConfigStore.h"

namespace vintrel {

namespace {

constexpr const char* kInstallingMessage = "Validating the release app and preparing a recoverable restart\u2026";
constexpr const char* kResumingMessage = "Resuming the recoverable update transaction\u2026";

// The user-defaults key holding the transaction identifier of the last failed update reported.
constexpr const char* kReportedRollbackKey = "softwareUpdateReportedRollback";

// The newest archived transaction of the state directory's history when it was rolled back: the
// journal as archived. Nothing when the newest one committed or none can be read.
std::optional<NativeUpdateInstallJournal> newestRolledBackTransaction(const std::filesystem::path& stateDirectory) {
    // If the history directory cannot be opened, error is set and the loop never runs, so the
    // result is nothing.
    std::optional<NativeUpdateInstallJournal> newest;
    std::error_code error;
    std::filesystem::directory_iterator walk(NativeUpdateInstallPaths::historyDirectory(stateDirectory), error);
    // Errors from increment also end the walk, so the newest transaction is chosen from the
    // entries read so far.
    for (const std::filesystem::directory_iterator end; !error && walk != end; walk.increment(error)) {
        const auto name = walk->path().filename().string();
        if (!name.ends_with(".json") || name.starts_with(".")) continue;
        try {
            auto journal = NativeUpdateInstallJournal::read(walk->path());
            // The comparison is strict, so among archives with the same creation time the first
            // one read is kept.
            if (!newest || journal.createdAtUnixSeconds > newest->createdAtUnixSeconds) newest = std::move(journal);
        } catch (const std::exception&) {
            // An archive that cannot be read tells the operator nothing.
        }
    }
    // Only the newest transaction counts. An older rollback followed by a committed update is not
    // reported.
    if (!newest || newest->phase != NativeUpdateInstallPhase::rolledBack) return std::nullopt;
    return newest;
}

std::string outcomeMessage(const UpdateCheckOutcome& outcome) {
    switch (outcome.kind()) {
        case UpdateCheckOutcome::Kind::upToDate:
            return "Up to date at version " + outcome.currentVersion() + ".";
        case UpdateCheckOutcome::Kind::verifiedUpdateAvailable:
            return "Version " + outcome.manifest()->version + " is available to download.";
        case UpdateCheckOutcome::Kind::updateRequiresNewerSystem:
            return "Version " + outcome.manifest()->version + " requires Linux " +
                   outcome.manifest()->minimumSystemVersion.value_or("newer") + " or later; this computer is " +
                   outcome.currentSystemVersion() + ".";
    }
    // Reached only for a kind value outside the listed cases, and gives an empty message.
    return {};
}

std::string downloadedMessage(const PreparedUpdateArtifact& artifact, bool installable) {
    const std::string downloaded =
        "Version " + artifact.manifest.version + " downloaded (" + std::to_string(artifact.byteCount) + " bytes). ";
    if (installable) {
        return downloaded + "It is ready to install.";
    }
    return downloaded + "This development build cannot install it. Staged at " + artifact.localURL.string() + ".";
}

// What a blocking call returned, or the text of what it threw.
template <typename Result>
struct Attempt {
    std::optional<Result> result;
    std::string failure;
};

template <typename Result, typename Work>
Attempt<Result> attempt(const Work& work) {
    // Only std::exception is caught. When work throws, result stays empty and failure holds the
    // error text, which callers test through result.
    Attempt<Result> outcome;
    try {
        outcome.result = work();
    } catch (const std::exception& error) {
        outcome.failure = errorText(error);
    }
    return outcome;
}

}  // namespace

SoftwareUpdateController::SoftwareUpdateController(MainQueue& mainQueue, const HostSettingsEnvironment& environment,
                                                   std::function<void()> changed)
    : mainQueue_(mainQueue),
      environment_(environment),
      services_(SoftwareUpdateServices::withDefaults(environment.softwareUpdates)),
      changed_(std::move(changed)) {}

void SoftwareUpdateController::load() {
    channelConfig_ = UpdateChannelConfigStore().load(*environment_.userDefaults);
    // The stored config's version is replaced by the running app's, so a value saved by an older
    // build is never used.
    channelConfig_.currentVersion = runningVersion();
    pendingTransaction_ = journalExists();
    reportRolledBackUpdate();
    notify();
}

void SoftwareUpdateController::reportRolledBackUpdate() {
    if (inProgress()) return;
    const auto failed = newestRolledBackTransaction(services_.stateDirectory);
    if (!failed) return;
    const auto& defaults = *environment_.userDefaults;
    const Bytes identifier(failed->transactionID.begin(), failed->transactionID.end());
    // The identifier is recorded before the message is set, so each rolled-back transaction is
    // reported once even across relaunches. Running while an activity is in progress reports
    // nothing.
    if (defaults.data(kReportedRollbackKey) == identifier) return;
    environment_.userDefaults->setData(kReportedRollbackKey, identifier);
    message_ = "Version " + failed->targetVersion + " could not be installed: " +
               failed->lastError.value_or("the update was rolled back.");
}

SoftwareUpdateController::Stage SoftwareUpdateController::stage() const {
    // An activity in progress takes precedence. Otherwise a downloaded artifact ranks above a
    // leftover journal, which ranks above a verified update.
    switch (activity_) {
        case Activity::checking:
            return Stage::checking;
        case Activity::downloading:
            return Stage::downloading;
        case Activity::staging:
            return Stage::staging;
        case Activity::resuming:
            return Stage::resuming;
        case Activity::handedOver:
            return Stage::handedOver;
        case Activity::none:
            break;
    }
    if (preparedUpdate_) return Stage::downloaded;
    if (pendingTransaction_) return Stage::pending;
    if (verifiedUpdateAvailable_) return Stage::available;
    return Stage::idle;
}

SoftwareUpdateController::Controls SoftwareUpdateController::controls() const {
    const bool busy = inProgress();
    const bool trusted = hasInstallationTrust();
    Controls controls;
    controls.checkEnabled = !busy;
    controls.download = verifiedUpdateAvailable_;
    controls.install = trusted && preparedUpdate_.has_value();
    // Resume is offered only when no artifact is prepared. A freshly downloaded update therefore
    // shows Install, not Resume, even while a journal exists.
    controls.resume = trusted && !preparedUpdate_ && pendingTransaction_;
    controls.actionsEnabled = !busy;
    controls.progress = busy;
    return controls;
}

bool SoftwareUpdateController::inProgress() const { return activity_ != Activity::none; }

std::string SoftwareUpdateController::runningVersion() const { return environment_.runningAppVersion(); }

bool SoftwareUpdateController::hasReleaseKey() const { return services_.checker->hasConfiguredTrustAnchor(); }

bool SoftwareUpdateController::hasInstallationTrust() const {
    return services_.installer->hasConfiguredInstallationTrust();
}

UpdateChannelConfig SoftwareUpdateController::checkerConfig() const {
    auto config = channelConfig_;
    // Every check and download sends the version running now, whatever the stored config holds.
    config.currentVersion = runningVersion();
    return config;
}

bool SoftwareUpdateController::journalExists() const {
    // Anything at the path counts, a dangling link included; its content is the helper's business.
    std::error_code error;
    // If the status cannot be read, it has no known type, and exists() treats that as no journal.
    return std::filesystem::exists(std::filesystem::symlink_status(services_.journalPath(), error));
}

void SoftwareUpdateController::begin(Activity activity, std::optional<std::string> message) {
    activity_ = activity;
    message_ = std::move(message);
    notify();
}

void SoftwareUpdateController::finish(std::optional<std::string> message) {
    message_ = std::move(message);
    activity_ = Activity::none;
    notify();
}

void SoftwareUpdateController::notify() const {
    if (changed_) changed_();
}

void SoftwareUpdateController::checkForUpdates() {
    if (inProgress()) return;
    // The flag is cleared before the check starts, so Download stays off until this check has
    // verified an update.
    verifiedUpdateAvailable_ = false;
    begin(Activity::checking, std::nullopt);
    BackgroundJobs::runThenPost(
        environment_.runInBackground, mainQueue_, lifetime_,
        [checker = services_.checker, config = checkerConfig()] {
            // The config and checker are captured by value, so the worker never reads this
            // controller's members.
            return attempt<UpdateCheckOutcome>([&] { return checker->checkForUpdates(config); });
        },
        [this](const Attempt<UpdateCheckOutcome>& outcome) {
            if (!outcome.result) return finish(outcome.failure);
            verifiedUpdateAvailable_ = outcome.result->kind() == UpdateCheckOutcome::Kind::verifiedUpdateAvailable;
            finish(outcomeMessage(*outcome.result));
        });
}

void SoftwareUpdateController::prepareUpdate() {
    if (inProgress()) return;
    begin(Activity::downloading, std::nullopt);
    BackgroundJobs::runThenPost(
        environment_.runInBackground, mainQueue_, lifetime_,
        [checker = services_.checker, config = checkerConfig()] {
            return attempt<PreparedUpdateArtifact>([&] { return checker->prepareUpdate(config); });
        },
        [this](const Attempt<PreparedUpdateArtifact>& artifact) {
            // A failed download keeps any earlier preparedUpdate_. Only a successful one replaces
            // it, and the message depends on whether installation trust is configured.
            if (!artifact.result) return finish(artifact.failure);
            preparedUpdate_ = artifact.result;
            finish(downloadedMessage(*artifact.result, hasInstallationTrust()));
        });
}

void SoftwareUpdateController::installPreparedUpdate() {
    if (!preparedUpdate_ || inProgress()) return;
    begin(Activity::staging, std::string(kInstallingMessage));
    // Verifying, extracting and copying a release takes seconds: it runs on a worker so the window
    // keeps answering. The hand-over happens on the main thread once the journal is written, also
    // when the form was closed meanwhile, since the operator asked for the restart.
    BackgroundJobs::runThenPost(
        environment_.runInBackground, mainQueue_,
        [services = services_, artifact = *preparedUpdate_] {
            return attempt<bool>([&] {
                services.installer->stage(artifact, services.bundleDirectory, services.stateDirectory, std::nullopt);
                return true;
            });
        },
        [alive = lifetime_.watch(), this, services = services_](const Attempt<bool>& staged) {
            std::string failure = staged.failure;
            if (staged.result) {
                // Once staging succeeds, a journal is assumed, so if the helper fails to start,
                // Resume is offered.
                if (!alive.expired()) pendingTransaction_ = true;
                try {
                    launchUpdateHelper(services);
                    if (!alive.expired()) handedOver();
                    // Ends as Quit does: the agent is asked to drain, and finishes its work on its
                    // own while the helper swaps the bundle; the relaunched host shows it draining.
                    services.terminateApplication();
                    return;
                } catch (const std::exception& error) {
                    failure = errorText(error);
                }
            }
            // The failure is either the staging error or the launch error that replaced it.
            if (!alive.expired()) installFailed(failure);
        });
}

void SoftwareUpdateController::installFailed(const std::string& message) {
    // The journal is looked up on disk again, because a failed stage or launch may or may not have
    // left one behind.
    pendingTransaction_ = journalExists();
    finish(message);
}

void SoftwareUpdateController::handedOver() {
    activity_ = Activity::handedOver;
    notify();
}

void SoftwareUpdateController::resumePreparedInstallation() {
    if (inProgress()) return;
    begin(Activity::resuming, std::string(kResumingMessage));
    try {
        // Unlike installing, resuming starts the helper directly on the calling thread, since the
        // staging work is already on disk.
        launchUpdateHelper(services_);
    } catch (const std::exception& error) {
        finish(errorText(error));
        return;
    }
    handedOver();
    services_.terminateApplication();
}

void SoftwareUpdateController::launchUpdateHelper(const SoftwareUpdateServices& services) {
    const auto helper = services.helperPath();
    std::error_code error;
    // symlink_status does not follow links, so a helper path that is a symbolic link is not a
    // regular file and is refused below.
    const auto status = std::filesystem::symlink_status(helper, error);
    if (error) {
        throw SystemError("errno", error.value(), helper.string() + ": " + error.message());
    }
    if (status.type() == std::filesystem::file_type::not_found) {
        throw SystemError::fromErrno(ENOENT, helper.string());
    }
    const bool regular = status.type() == std::filesystem::file_type::regular;
    // AT_EACCESS checks execute permission against the effective user and group IDs.
    const bool executable = ::faccessat(AT_FDCWD, helper.c_str(), X_OK, AT_EACCESS) == 0;
    if (!regular || !executable) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidApplicationMetadata);
    }
    // The helper receives this process's ID after --parent-pid.
    services.startProgram(helper, {"--parent-pid", std::to_string(services.processId())});
}

}  // namespace vintrel
