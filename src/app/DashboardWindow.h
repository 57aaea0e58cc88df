#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "app/EarningsRefresher.h"
#include "app/HostStatusPresentation.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QAbstractButton;

namespace vintrel {

class HostBenchmarkCardView;

// The main window "Vintrel Host": one dark panel with the host's state, thermal state and compute
// budget, the earnings figure, the benchmark card, the large round play/pause button and the
// gear that opens the settings. It shows models; the application object feeds them.
class DashboardWindow : public QWidget {
    Q_OBJECT

public:
    explicit DashboardWindow(QWidget* parent = nullptr);

    static constexpr const char* kTitle = "Vintrel Host";
    // The smallest window; it grows past this height when its content needs more, but never past
    // the height its screen offers (nor is it held taller than that).
    static constexpr int kMinimumWidth = 420;
    static constexpr int kMinimumHeight = 680;

    void setStatus(const DashboardStatusModel& model);
    void setEarnings(const EarningsBlockModel& model);
    // The application's error message, shown under the button; nothing hides the line.
    void setErrorMessage(const std::optional<std::string>& message);

    // What the keyring says of the pairing (dashboardKeyringLine()), under the compute line;
    // nothing hides the line.
    void setKeyringLine(const std::optional<std::string>& line);

    // The window scene's phase: active while the window is shown and the application is active.
    ScenePhase scenePhase() const;

    HostBenchmarkCardView* benchmarkCard() const { return benchmarkCard_; }
    QAbstractButton* playPauseButton() const { return playPause_; }
    QAbstractButton* gearButton() const { return gear_; }
    QLabel* statusLabel() const { return statusText_; }
    QLabel* thermalLabel() const { return thermalText_; }
    QLabel* computeLabel() const { return computeText_; }
    QLabel* keyringLabel() const { return keyringText_; }
    QLabel* earningsLabel() const { return earningsText_; }
    QLabel* earningsCaptionLabel() const { return earningsCaption_; }
    QProgressBar* earningsSpinner() const { return earningsSpinner_; }
    QLabel* errorLabel() const { return errorText_; }
    const DashboardStatusModel& statusModel() const { return status_; }

signals:
    void playPauseTriggered(vintrel::PrimaryAction action);
    void settingsTriggered();
    // The window was shown, hidden, (de)activated or minimised: its scene phase may differ.
    void scenePhaseChanged();
    // The operator closed the window (it is hidden, not destroyed).
    void closed();

protected:
    // Keeps the window at least as tall as its content, so opening the benchmark card's list
    // makes the window grow instead of laying the list over the buttons; where the screen's
    // available height is not enough, the list is shortened and scrolls instead, and where even
    // that is not enough, the whole content scrolls.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Sizes the window and the open results list to the content and the screen.
    void fitToScreen();

    DashboardStatusModel status_;
    QScrollArea* scroll_;
    QWidget* content_;
    QWidget* statusDot_;
    QLabel* statusText_;
    QWidget* thermalRow_;
    QLabel* thermalIcon_;
    QLabel* thermalText_;
    QLabel* computeText_;
    QLabel* keyringText_;
    QLabel* earningsText_;
    QLabel* earningsCaption_;
    QProgressBar* earningsSpinner_;
    HostBenchmarkCardView* benchmarkCard_;
    QAbstractButton* playPause_;
    QAbstractButton* gear_;
    QLabel* errorText_;
};

}  // namespace vintrel
