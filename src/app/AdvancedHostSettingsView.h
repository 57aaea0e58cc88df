#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DeviceCredentialController.h"
#include "app/DevicePairingController.h"
#include "app/HostSettingsEnvironment.h"
#include "core/connectivity/DeviceCredential.h"
#include "core/platform/MainQueue.h"
#include "core/update/UpdateChannelConfig.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vintrel {

class SoftwareUpdateSection;

// A stepper row: "<title><value><suffix>" with − and + buttons that move the value by one inside
// a range. A value outside the range is shown and kept until a button is used.
class SettingsStepper : public QWidget {
    Q_OBJECT

public:
    SettingsStepper(QString title, QString suffix, std::int64_t lower, std::int64_t upper, QWidget* parent = nullptr);

    void setValue(std::int64_t value);
    std::int64_t value() const { return value_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* decrementButton() const { return down_; }
    QPushButton* incrementButton() const { return up_; }

signals:
    void valueEdited(std::int64_t value);

private:
    void step(std::int64_t by);

    QString prefix_;
    QString suffix_;
    std::int64_t lower_;
    std::int64_t upper_;
    std::int64_t value_ = 0;
    QLabel* title_;
    QPushButton* down_;
    QPushButton* up_;
};

// The full editor of the host settings: connection and pairing, the device credential, the exact
// local policy ceilings, container instances, the render services, the operating schedule, the
// software-update section, Save, Start and Stop, and the agent's recent log. Every control edits
// the application's configuration in place. Lives on the main thread; its view state (pairing
// code and message) lasts as long as the form.
class AdvancedHostSettingsView : public QWidget {
    Q_OBJECT

public:
    // environment: filled with withDefaults(); mainQueue must outlive every claim started here.
    AdvancedHostSettingsView(MainQueue& mainQueue, HostSettingsEnvironment environment, QWidget* parent = nullptr);

    // Redraws every control from the bindings, the supervisor and the view state.
    void refresh();
    // Redraws only what follows the supervisor: the start and stop buttons and the log, whose new
    // lines are appended.
    void supervisorChanged();
    // Starts a pairing claim with the typed code (off the main thread).
    void pair();
    // Removes the local device token (the keyring is written off the main thread).
    void forgetCredential();
    // Validates and stores the configuration, checks that a device token is held (none is written;
    // while the keyring has not answered its state's sentence is the error), then stores the login
    // item and the update channel; errors go to the error line. then runs after the last step.
    // Does nothing while forgetting waits for the keyring.
    void save(std::function<void()> then = {});
    // Starts the agent unless the error line is set.
    void tryStart();
    // "Start host": reads the keyring first (environment's readKeyring), then save(), whose token
    // step refuses with what the credential lacks for a start, then tryStart().
    void startHost();
    // "Stop after current job".
    void stopHost();

    const HostSettingsEnvironment& environment() const { return environment_; }
    bool pairingInProgress() const { return pairing_->inProgress(); }
    // Forgetting waits for the keyring.
    bool keyringInProgress() const { return credentials_->inProgress(); }
    // The update feed and channel being edited; loaded when the form is shown, stored by Save.
    const UpdateChannelConfig& updateChannelConfig() const;
    const std::optional<std::string>& pairingMessage() const { return pairingMessage_; }

    QLineEdit* controlPlaneField() const { return controlPlane_; }
    QLabel* credentialLabel() const { return credential_; }
    QLineEdit* pairingCodeField() const { return pairingCode_; }
    QPushButton* pairButton() const { return pair_; }
    QProgressBar* pairingProgress() const { return pairingProgress_; }
    QPushButton* forgetButton() const { return forget_; }
    QLabel* pairingMessageLabel() const { return pairingMessageLine_; }
    QLineEdit* executableField() const { return executable_; }
    QPushButton* executableChooser() const { return chooseExecutable_; }
    QPlainTextEdit* argumentsField() const { return arguments_; }
    QLineEdit* regionField() const { return region_; }
    SettingsStepper* maxSlotsStepper() const { return maxSlots_; }
    SettingsStepper* minimumFreeDiskStepper() const { return minimumFreeDisk_; }
    SettingsStepper* maxScratchStepper() const { return maxScratch_; }
    SettingsStepper* maxCacheStepper() const { return maxCache_; }
    QCheckBox* pauseOnBatteryToggle() const { return pauseOnBattery_; }
    QCheckBox* pauseOnThermalPressureToggle() const { return pauseOnThermal_; }
    QCheckBox* launchAtLoginToggle() const { return launchAtLogin_; }
    QCheckBox* containerInstancesToggle() const { return containers_; }
    // The toggle of a supported service identifier, or nullptr.
    QCheckBox* serviceToggle(const std::string& identifier) const;
    QWidget* remotionRootRow() const { return remotionRow_; }
    QLineEdit* remotionRootField() const { return remotionRoot_; }
    QPushButton* remotionRootChooser() const { return chooseRemotionRoot_; }
    QCheckBox* scheduleToggle() const { return schedule_; }
    QWidget* scheduleRows() const { return scheduleRows_; }
    QComboBox* scheduleStartPicker() const { return scheduleStart_; }
    QComboBox* scheduleEndPicker() const { return scheduleEnd_; }
    // The section "Software updates" and the update flow in it.
    QGroupBox* softwareUpdatesSection() const { return softwareUpdates_; }
    SoftwareUpdateSection* softwareUpdates() const { return softwareUpdateRows_; }
    QLabel* errorLabel() const { return errorLine_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QPlainTextEdit* logView() const { return log_; }

signals:
    // The device token was set or cleared here (pairing, recovery, forgetting); carries the new token.
    void deviceTokenChanged(const QString& token);

private:
    template <typename Edit>
    void edit(Edit&& change);
    void finishPairing(const DevicePairingController::Outcome& outcome);
    // The form's sections, top to bottom; each creates its controls.
    QGroupBox* buildConnectionSection(QWidget* content);
    QGroupBox* buildPolicySection(QWidget* content);
    QGroupBox* buildContainerSection(QWidget* content);
    QGroupBox* buildServicesSection(QWidget* content);
    QGroupBox* buildScheduleSection(QWidget* content);
    QGroupBox* buildSoftwareUpdateSection(QWidget* content);
    void buildFooter(QWidget* content, QVBoxLayout* form);
    // Ties every control to its edit of the configuration or to its action.
    void connectEdits();
    void showLog(const std::vector<std::string>& recent);
    // save() for use: its device-token step refuses with what the credential lacks for that use.
    void store(DeviceCredential::Use use, std::function<void()> then);

    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    std::unique_ptr<DevicePairingController> pairing_;
    std::unique_ptr<DeviceCredentialController> credentials_;
    std::optional<std::string> pairingMessage_;
    bool refreshing_ = false;
    // "Forget local credential" waits for the keyring.
    bool forgetting_ = false;

    QLineEdit* controlPlane_;
    QLabel* credentialIcon_;
    QLabel* credential_;
    QLineEdit* pairingCode_;
    QPushButton* pair_;
    QProgressBar* pairingProgress_;
    QPushButton* forget_;
    QLabel* pairingMessageLine_;
    QLineEdit* executable_;
    QPushButton* chooseExecutable_;
    QPlainTextEdit* arguments_;
    QLineEdit* region_;
    SettingsStepper* maxSlots_;
    SettingsStepper* minimumFreeDisk_;
    SettingsStepper* maxScratch_;
    SettingsStepper* maxCache_;
    QCheckBox* pauseOnBattery_;
    QCheckBox* pauseOnThermal_;
    QCheckBox* launchAtLogin_;
    QCheckBox* containers_;
    std::map<std::string, QCheckBox*> services_;
    QWidget* remotionRow_;
    QLineEdit* remotionRoot_;
    QPushButton* chooseRemotionRoot_;
    QCheckBox* schedule_;
    QWidget* scheduleRows_;
    QComboBox* scheduleStart_;
    QComboBox* scheduleEnd_;
    QGroupBox* softwareUpdates_;
    SoftwareUpdateSection* softwareUpdateRows_;
    QLabel* errorLine_;
    QPushButton* save_;
    QPushButton* start_;
    QPushButton* stop_;
    QPlainTextEdit* log_;
    // The lines the log view shows, oldest first.
    std::vector<std::string> shownLog_;
};

}  // namespace vintrel
