#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/CapacityProbeController.h"
#include "app/HostSettingsEnvironment.h"
#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"
#include "core/platform/MainQueue.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;

namespace vintrel {

// The everyday settings form "Host settings": the work-storage allocation with the volume's
// figures, the two CPU percents with the budgets they give (redrawn as the sliders move), the
// local capacity probe, the safety switches, Save and the way into the advanced settings. Edits
// go straight into the application's configuration; Save validates and stores them.
// Lives on the main thread.
class ProviderHostSettingsSheetView : public QWidget {
    Q_OBJECT

public:
    // environment: filled with withDefaults(); mainQueue must outlive every probe started here.
    ProviderHostSettingsSheetView(MainQueue& mainQueue, HostSettingsEnvironment environment,
                                  QWidget* parent = nullptr);

    static constexpr const char* kTitle = "Host settings";

    // Takes a fresh storage snapshot and the stored probe result, then redraws (every appearance),
    // scrolled to the save message or error line when one is shown.
    void appear();
    // Redraws every control from the bindings and the view state.
    void refresh();
    // Forgets the probe and save messages, as a newly presented form starts without them. A probe
    // still running keeps the form's probe controls busy until it ends.
    void clearMessages();
    // Starts one capacity probe off the main thread; its result is stored on the main thread.
    void runProbe();
    // Re-derives the storage budgets, validates and stores the configuration, checks that a device
    // token is held (none is written: the keyring holds what pairing stored, or a newer token),
    // then registers the login item. Errors go to the application's error line.
    void save();

    const HostSettingsEnvironment& environment() const { return environment_; }
    const HostStorageCapacitySnapshot& storageSnapshot() const { return storageSnapshot_; }
    const std::optional<HostComputeCapacityProbeResult>& probeResult() const { return probeResult_; }
    bool probeRunning() const { return probe_->running(); }
    const std::optional<std::string>& saveMessage() const { return saveMessage_; }

    QLabel* availableStorageLabel() const { return availableStorage_; }
    QLabel* storageValueLabel() const { return storageValue_; }
    QSlider* storageSlider() const { return storageSlider_; }
    QLabel* storageCaptionLabel() const { return storageCaption_; }
    QLabel* computeSummaryLabel() const { return computeSummary_; }
    QLabel* idleValueLabel() const { return idleValue_; }
    QSlider* idleSlider() const { return idleSlider_; }
    QLabel* inUseValueLabel() const { return inUseValue_; }
    QSlider* inUseSlider() const { return inUseSlider_; }
    QPushButton* probeButton() const { return probeButton_; }
    QProgressBar* probeProgress() const { return probeProgress_; }
    QLabel* probeLabel() const { return probeLine_; }
    QCheckBox* pauseOnBatteryToggle() const { return pauseOnBattery_; }
    QCheckBox* pauseOnThermalPressureToggle() const { return pauseOnThermal_; }
    QCheckBox* launchAtLoginToggle() const { return launchAtLogin_; }
    QPushButton* advancedButton() const { return advanced_; }
    QLabel* saveMessageLabel() const { return saveMessageLine_; }
    QLabel* errorLabel() const { return errorLine_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* saveButton() const { return save_; }

signals:
    // "Close": the form asks to be dismissed (nothing is undone or stored).
    void closeRequested();
    // "Advanced settings…" was pressed.
    void advancedRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    template <typename Edit>
    void edit(Edit&& change);
    void finishProbe(const CapacityProbeController::Outcome& outcome);
    // Scrolls the form so that section, when shown, is in view.
    void reveal(QWidget* section);

    MainQueue& mainQueue_;
    HostSettingsEnvironment environment_;
    HostStorageCapacitySnapshot storageSnapshot_;
    std::optional<HostComputeCapacityProbeResult> probeResult_;
    std::unique_ptr<CapacityProbeController> probe_;
    std::optional<std::string> probeMessage_;
    std::optional<std::string> saveMessage_;
    bool refreshing_ = false;
    // The save message and error line last drawn; none before the form has appeared.
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> shownStatus_;

    QLabel* availableStorage_;
    QLabel* storageValue_;
    QSlider* storageSlider_;
    QLabel* storageCaption_;
    QLabel* computeSummary_;
    QLabel* idleValue_;
    QSlider* idleSlider_;
    QLabel* inUseValue_;
    QSlider* inUseSlider_;
    QPushButton* probeButton_;
    QProgressBar* probeProgress_;
    QLabel* probeLine_;
    QCheckBox* pauseOnBattery_;
    QCheckBox* pauseOnThermal_;
    QCheckBox* launchAtLogin_;
    QPushButton* advanced_;
    QScrollArea* scroll_;
    QWidget* saveSection_;
    QLabel* saveMessageLine_;
    QWidget* errorSection_;
    QLabel* errorLine_;
    QPushButton* close_;
    QPushButton* save_;
};

}  // namespace vintrel
