#pragma once

#include <QWidget>

#include "app/HostSettingsEnvironment.h"
#include "app/SoftwareUpdateController.h"
#include "core/platform/MainQueue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vintrel {

// The rows of "Software updates" in the advanced settings. The update flow and its state live in
// a SoftwareUpdateController; this section draws that state and passes the operator's edits and
// presses to it.
class SoftwareUpdateSection : public QWidget {
    Q_OBJECT

public:
    // environment: filled with withDefaults(); mainQueue must outlive every job started here.
    SoftwareUpdateSection(MainQueue& mainQueue, const HostSettingsEnvironment& environment, QWidget* parent = nullptr);

    // The flow this section draws.
    SoftwareUpdateController& controller() { return controller_; }
    const SoftwareUpdateController& controller() const { return controller_; }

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the controller's state and the configuration it edits.
    void redraw();

    SoftwareUpdateController controller_;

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
