#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/BackgroundJobs.h"
#include "app/HostSettingsEnvironment.h"
#include "app/SoftwareUpdateServices.h"
#include "core/platform/MainQueue.h"
#include "core/update/PreparedUpdateArtifact.h"
#include "core/update/UpdateChannelConfig.h"

namespace vintrel {

// The update flow of the settings, without widgets: check the signed feed, download and verify
// the offered release, stage it and hand over to the update helper, which replaces the bundle once
// the application has ended (the agent is left running), or hand a pending transaction over
// without staging. Blocking work runs through the environment's background runner; every state
// change happens on the main thread, where this controller lives, and is followed by changed().
class SoftwareUpdateController {
public:
    // Where the flow stands. An operation runs in checking, downloading, staging, resuming and
    // handedOver (the application is ending); the others wait for the operator. A downloaded release
    // outranks a pending transaction, which outranks a verified offer.
    enum class Stage { idle, checking, available, downloading, downloaded, staging, pending, resuming, handedOver };

    // The controls the section offers in the current state. Download, Install and Resume share
    // enabledness; at most one of Install and Resume shows, and neither without installation trust.
    struct Controls {
        bool checkEnabled = true;
        bool download = false;
        bool install = false;
        bool resume = false;
        bool actionsEnabled = true;
        bool progress = false;
        bool operator==(const Controls&) const = default;
    };

    // environment: filled with withDefaults() (runInBackground, userDefaults, runningAppVersion
    // and softwareUpdates are used; unset update services take the real ones). changed runs on the
    // main thread after each change of state while this controller lives. mainQueue must outlive
    // every job started here.
    SoftwareUpdateController(MainQueue& mainQueue, const HostSettingsEnvironment& environment,
                             std::function<void()> changed);

    // Reloads the stored channel configuration (with the running version) and the pending flag.
    // When the newest archived update was rolled back and has not been reported yet, the message
    // says which version failed and why, once (the report is remembered in the user defaults).
    void load();
    // Checks the feed with a copy of the configuration; nothing while an operation runs.
    void checkForUpdates();
    // Downloads and verifies the offered release; nothing while an operation runs.
    void prepareUpdate();
    // Stages the downloaded release off the main thread, then starts the helper and ends the
    // application. The hand-over happens even when this controller is gone by then, since the
    // operator asked for the restart. Nothing without a downloaded release or while one runs.
    void installPreparedUpdate();
    // Starts the helper on the pending journal and ends the application; nothing while one runs.
    void resumePreparedInstallation();

    Stage stage() const;
    Controls controls() const;
    // An operation is under way (or the application is ending).
    bool inProgress() const;
    // The outcome line of the last operation.
    const std::optional<std::string>& message() const { return message_; }
    // The last completed check found a verified newer release; a download does not change it.
    bool verifiedUpdateAvailable() const { return verifiedUpdateAvailable_; }
    // The last successful download, kept for as long as this controller lives.
    const std::optional<PreparedUpdateArtifact>& preparedUpdate() const { return preparedUpdate_; }
    // Something exists at the journal path.
    bool pendingTransaction() const { return pendingTransaction_; }

    // The feed and channel being edited (not stored here); its current version is the running one.
    const UpdateChannelConfig& channelConfig() const { return channelConfig_; }
    void setChannelConfig(const UpdateChannelConfig& config) { channelConfig_ = config; }
    void setFeedURL(std::string feedURL) { channelConfig_.feedURL = std::move(feedURL); }
    void setChannel(UpdateChannelConfig::Channel channel) { channelConfig_.channel = channel; }

    std::string runningVersion() const;
    // The build carries a release key (checks can succeed).
    bool hasReleaseKey() const;
    // The build carries a release identity (installs are offered).
    bool hasInstallationTrust() const;
    const SoftwareUpdateServices& services() const { return services_; }

    // Checks the helper program (a regular, executable file, not a symbolic link) and starts it with
    // "--parent-pid <this process>", not waiting for it. Throws invalidApplicationMetadata or the
    // file system's and the platform's errors.
    static void launchUpdateHelper(const SoftwareUpdateServices& services);

private:
    enum class Activity { none, checking, downloading, staging, resuming, handedOver };

    // A copy of the edited configuration carrying the running version, for one check or download.
    UpdateChannelConfig checkerConfig() const;
    bool journalExists() const;
    void reportRolledBackUpdate();
    void begin(Activity activity, std::optional<std::string> message);
    void finish(std::optional<std::string> message);
    // The hand-over failed: the message, the pending flag read again, and the controls back.
    void installFailed(const std::string& message);
    void handedOver();
    void notify() const;

    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    SoftwareUpdateServices services_;
    std::function<void()> changed_;
    UpdateChannelConfig channelConfig_;
    Activity activity_ = Activity::none;
    std::optional<std::string> message_;
    bool verifiedUpdateAvailable_ = false;
    std::optional<PreparedUpdateArtifact> preparedUpdate_;
    bool pendingTransaction_ = false;
    BackgroundJobs::Lifetime lifetime_;
};

}  // namespace vintrel
