#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "app/HostSettingsEnvironment.h"
#include "app/SoftwareUpdateServices.h"
#include "core/platform/MainQueue.h"
#include "core/update/PreparedUpdateArtifact.h"
#include "core/update/UpdateChannelConfig.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vintrel {

// The rows of "Software updates" in the advanced settings and the update flow behind them: check
// the signed feed, download and verify the offered release, stage it and hand over to the update
// helper, which replaces the bundle once the application has ended (the agent is left running).
// Blocking work runs on worker threads; every state change happens on the main thread.
class SoftwareUpdateSection : public QWidget {
    Q_OBJECT

public:
    // environment: filled with withDefaults(); mainQueue must outlive every job started here.
    SoftwareUpdateSection(MainQueue& mainQueue, const HostSettingsEnvironment& environment, QWidget* parent = nullptr);

    // Reloads the stored channel configuration (with the running version) and the pending flag;
    // done when the section is created and each time it is shown. When the newest archived update
    // was rolled back and has not been reported yet, the message line says which version failed
    // and why, once.
    void load();
    // Checks the feed with a copy of the configuration.
    void checkForUpdates();
    // Downloads and verifies the offered release.
    void prepareUpdate();
    // Stages the downloaded release on a worker, then starts the helper and ends the application.
    void installPreparedUpdate();
    // Starts the helper on the pending journal and ends the application.
    void resumePreparedInstallation();

    // The feed and channel being edited; its current version is the running version.
    const UpdateChannelConfig& channelConfig() const { return channelConfig_; }
    void setChannelConfig(const UpdateChannelConfig& config);
    bool inProgress() const { return inProgress_; }
    const std::optional<std::string>& message() const { return message_; }
    bool verifiedUpdateAvailable() const { return verifiedUpdateAvailable_; }
    const std::optional<PreparedUpdateArtifact>& preparedUpdate() const { return preparedUpdate_; }
    bool pendingTransaction() const { return pendingTransaction_; }

    QLineEdit* feedField() const { return feed_; }
    QComboBox* channelPicker() const { return channel_; }
    QLabel* installedVersionLabel() const { return installedVersion_; }
    QLabel* updateKeyLabel() const { return updateKey_; }
    QLabel* installIdentityLabel() const { return installIdentity_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* resumeButton() const { return resume_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QLabel* messageLabel() const { return messageLine_; }
    QLabel* footnoteLabel() const { return footnote_; }

    // Checks the helper program (a regular, executable file, not a symbolic link) and starts it with
    // "--parent-pid <this process>", not waiting for it. Throws invalidApplicationMetadata or the
    // file system's and the platform's errors.
    static void launchUpdateHelper(const SoftwareUpdateServices& services);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A copy of the edited configuration carrying the running version, for one check or download.
    UpdateChannelConfig checkerConfig() const;
    bool journalExists() const;
    void reportRolledBackUpdate();
    // Runs work on a worker and hands its result, or its failure's text, to done on the main
    // thread while this section exists.
    template <typename Result, typename Work, typename Done>
    void offMainThread(Work work, Done done);
    void begin(std::optional<std::string> message);
    void finish(std::optional<std::string> message);
    // The hand-over failed: the message, the pending flag read again, and the buttons back.
    void installFailed(const std::string& message);
    void redraw();

    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    SoftwareUpdateServices services_;
    UpdateChannelConfig channelConfig_;
    bool inProgress_ = false;
    std::optional<std::string> message_;
    bool verifiedUpdateAvailable_ = false;
    std::optional<PreparedUpdateArtifact> preparedUpdate_;
    bool pendingTransaction_ = false;

    QLineEdit* feed_;
    QComboBox* channel_;
    QLabel* installedVersion_;
    QLabel* updateKeyIcon_;
    QLabel* updateKey_;
    QLabel* installIdentityIcon_;
    QLabel* installIdentity_;
    QPushButton* check_;
    QPushButton* download_;
    QPushButton* install_;
    QPushButton* resume_;
    QProgressBar* progress_;
    QLabel* messageLine_;
    QLabel* footnote_;
};

}  // namespace vintrel
