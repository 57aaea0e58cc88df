#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "app/HostSettingsEnvironment.h"
#include "core/platform/MainQueue.h"

namespace vintrel {

class AdvancedHostSettingsView;
class ProviderHostSettingsSheetView;

// The settings window "Host settings" (at least 520 x 640): the settings sheet, from which
// "Advanced settings…" opens the advanced settings as a window-modal sheet (680 x 780) built
// afresh each time. Closing hides the window; edits already made stay in the configuration.
class HostSettingsWindow : public QDialog {
    Q_OBJECT

public:
    // environment: filled with withDefaults(); mainQueue must outlive the window's background work.
    HostSettingsWindow(MainQueue& mainQueue, HostSettingsEnvironment environment, QWidget* parent = nullptr);

    ProviderHostSettingsSheetView* sheet() const { return sheet_; }
    // The open advanced settings, or nullptr.
    AdvancedHostSettingsView* advancedView() const { return advanced_; }
    QDialog* advancedDialog() const { return advancedDialog_; }
    // Whether the agent's recent log is on screen here (only the advanced settings show it).
    bool showsAgentLog() const { return !advanced_.isNull(); }

public slots:
    // Shows the window (raised and active); the sheet reads the disk and the probe result again,
    // and a window that was closed comes back without its earlier messages.
    void present();
    // Presents the advanced settings over the sheet.
    void presentAdvanced();
    // Redraws both forms from the application's state (after the error line or token changed elsewhere).
    void refresh();
    // Redraws what follows the supervisor: Start, Stop and the recent log.
    void supervisorChanged();

signals:
    // The device token was paired, recovered or forgotten here; carries the new token.
    void deviceTokenChanged(const QString& token);

private:
    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    ProviderHostSettingsSheetView* sheet_;
    QPointer<QDialog> advancedDialog_;
    QPointer<AdvancedHostSettingsView> advanced_;
};

}  // namespace vintrel
