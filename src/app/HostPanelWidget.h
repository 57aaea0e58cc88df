#pragma once

#include <QFrame>

#include "app/HostStatusPresentation.h"

class QLabel;
class QPushButton;

namespace vintrel {

// The tray panel: the host's status, thermal and failure rows, the primary button and the
// application's actions, 260 pixels wide. Shown as a popup next to the tray icon.
class HostPanelWidget : public QFrame {
    Q_OBJECT

public:
    explicit HostPanelWidget(QWidget* parent = nullptr);

    // Redraws every row for a model; an open panel is resized to them, a hidden one when it opens.
    void setModel(const PanelModel& model);
    const PanelModel& model() const { return model_; }

    // Shows the panel near a point on the screen (the tray icon's position), kept on screen.
    void popUpAt(const QPoint& anchor);

    QLabel* statusLabel() const { return statusText_; }
    QLabel* thermalLabel() const { return thermalText_; }
    QLabel* failureLabel() const { return failureText_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* browserButton() const { return browser_; }
    QPushButton* nativePanelButton() const { return nativePanel_; }
    QPushButton* settingsButton() const { return settings_; }
    QPushButton* quitButton() const { return quit_; }

signals:
    void primaryTriggered(vintrel::PrimaryAction action);
    void openBrowserControlTriggered();
    void openNativePanelTriggered();
    void openSettingsTriggered();
    void quitTriggered();

private:
    PanelModel model_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    QWidget* thermalRow_;
    QLabel* thermalIcon_;
    QLabel* thermalText_;
    QLabel* failureText_;
    QPushButton* primary_;
    QPushButton* browser_;
    QPushButton* nativePanel_;
    QPushButton* settings_;
    QPushButton* quit_;
};

}  // namespace vintrel
