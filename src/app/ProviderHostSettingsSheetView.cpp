/*
 * Builds the scrollable host settings form and keeps every control in step with the configuration
 * held by the environment. Each slider or checkbox change goes through edit(), which writes the
 * configuration and then redraws everything with refresh(). refresh() sets every control from that
 * configuration while refreshing_ is raised, so the signals those updates cause are ignored.
 * Slider positions are turned into values by SteppedRange in steps of five. The capacity probe
 * runs through CapacityProbeController and reports to finishProbe(), and save() validates, stores
 * and checks the device credential, leaving the outcome in the save message or the environment's
 * error line.
 */
#include "app/ProviderHostSettingsSheetView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "core/connectivity/DeviceCredential.h"
#include "app/FocusedWheelFilter.h"
#include "app/HostSettingsFormStyle.h"
#include "app/HostSettingsPresentation.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"

namespace vintrel {

namespace {

namespace style = settings_style;

// One slider position is worth this many GB on the storage slider and this many percent on the CPU
// sliders.
constexpr std::int64_t kSliderStep = 5;
constexpr std::int64_t kCpuMinimum = 5;
constexpr std::int64_t kCpuMaximum = 100;

constexpr const char* kComputeFooter =
    "Sliders are percent of this computer's available render capacity (chip class table + optional local probe). "
    "Vintrel maps that percent to job slots and encoder threads; it does not cap CPU use in the middle of a job.";

// A slider over lower...upper in steps of 5 (the upper bound is always reachable). Qt sliders hold
// positions; these map them to values and back.
struct SteppedRange {
    std::int64_t lower;
    std::int64_t upper;

    // The position count rounds the span up, so a partial last step still gets a position. For
    // 5...100 the span is 95, giving 19 positions. For 20...123 the span is 103, giving (103 + 4)
    // / 5 = 21. A span of zero or below gives 0, which leaves a slider with a single position.
    int positions() const {
        return static_cast<int>((std::max<std::int64_t>(upper - lower, 0) + kSliderStep - 1) / kSliderStep);
    }
    // The last position is capped at upper. In 20...123, position 21 would be 125, so it reads
    // 123.
    std::int64_t value(int position) const { return std::min(lower + position * kSliderStep, upper); }
    // Rounds to the nearest position and clamps it, so a stored value outside the range or off the
    // grid still lands on a valid position. In 5...100, a value of 42 is 7.4 steps, which gives
    // position 7, shown as 40.
    int position(std::int64_t value) const {
        const double steps = static_cast<double>(value - lower) / kSliderStep;
        return std::clamp(static_cast<int>(std::lround(steps)), 0, positions());
    }
    void apply(QSlider* slider, std::int64_t current) const {
        // Signals stay blocked while the range and value change, so redrawing cannot feed
        // valueChanged back into edit() and rewrite the configuration with a rounded value.
        const QSignalBlocker blocker(slider);
        slider->setRange(0, positions());
        slider->setValue(position(current));
    }
};

// The upper bound is raised to the minimum when the snapshot recommends a maximum below it, so the
// range is never inverted and collapses to one position instead.
SteppedRange storageRange(const HostStorageCapacitySnapshot& snapshot) {
    return {snapshot.recommendedMinimumWorkAllocationGB,
            std::max(snapshot.recommendedMinimumWorkAllocationGB, snapshot.recommendedMaximumWorkAllocationGB)};
}

constexpr SteppedRange kCpuRange{kCpuMinimum, kCpuMaximum};

// A block of title row (with the value at the right), slider and caption, 8 pixels apart.
struct SliderBlock {
    QLabel* value;
    QSlider* slider;
    QVBoxLayout* layout;
};

// The widgets are parented to parent, and the returned layout still has to be added to a layout by
// the caller.
SliderBlock sliderBlock(const QString& title, QLabel* caption, QWidget* parent) {
    auto* value = new QLabel(parent);
    value->setTextFormat(Qt::PlainText);
    style::monospacedDigits(value);
    style::secondary(value);
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    auto* layout = new QVBoxLayout;
    layout->setSpacing(8);
    layout->addLayout(style::titledRow(title, value, parent));
    layout->addWidget(slider);
    layout->addWidget(caption);
    return {value, slider, layout};
}

// Wraps one label in its own group box, so the label can be shown or hidden as a whole section.
QWidget* plainSection(QLabel* line, QWidget* parent) {
    auto* box = new QGroupBox(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line);
    return box;
}

}  // namespace

ProviderHostSettingsSheetView::ProviderHostSettingsSheetView(MainQueue& mainQueue, HostSettingsEnvironment environment,
                                                             QWidget* parent)
    : QWidget(parent), mainQueue_(mainQueue), environment_(HostSettingsEnvironment::withDefaults(std::move(environment))) {
    setObjectName(QStringLiteral("providerHostSettingsSheet"));
    // The probe controller is created before any widget because refresh(), run at the end of this
    // constructor, asks it whether a probe is running.
    probe_ = std::make_unique<CapacityProbeController>(
        mainQueue_, environment_, [this](const CapacityProbeController::Outcome& outcome) { finishProbe(outcome); });
    auto* outer = new QVBoxLayout(this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll_);
    auto* form = new QVBoxLayout(content);
    form->setSpacing(14);
    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);

    // Storage.
    auto* storage = style::section(QStringLiteral("Storage"), content);
    availableStorage_ = new QLabel(storage);
    availableStorage_->setTextFormat(Qt::PlainText);
    style::secondary(availableStorage_);
    storage->layout()->addItem(style::titledRow(QStringLiteral("Available storage"), availableStorage_, storage));
    storageCaption_ = style::caption(QString(), storage);
    // The caption is created first so that sliderBlock can place it under the slider, while
    // storageCaption_ keeps it for refresh() to fill in.
    const auto storageBlock = sliderBlock(QStringLiteral("Work storage allocation"), storageCaption_, storage);
    storageValue_ = storageBlock.value;
    storageSlider_ = storageBlock.slider;
    storage->layout()->addItem(storageBlock.layout);
    form->addWidget(storage);

    // Compute.
    auto* compute = style::section(QStringLiteral("Compute"), content);
    computeSummary_ = style::caption(QString(), compute);
    compute->layout()->addWidget(computeSummary_);
    const auto idleBlock = sliderBlock(
        QStringLiteral("CPU when the computer is idle"),
        style::caption(QStringLiteral("Used when you step away (no keyboard/mouse for ~90s). Higher means more "
                                      "concurrent work."),
                       compute),
        compute);
    idleValue_ = idleBlock.value;
    idleSlider_ = idleBlock.slider;
    compute->layout()->addItem(idleBlock.layout);
    const auto inUseBlock = sliderBlock(
        QStringLiteral("CPU when the computer is in use"),
        style::caption(QStringLiteral("Used while you are actively working on this computer. Keep this lower so renders "
                                      "stay in the background."),
                       compute),
        compute);
    inUseValue_ = inUseBlock.value;
    inUseSlider_ = inUseBlock.slider;
    compute->layout()->addItem(inUseBlock.layout);
    auto* probeRow = new QHBoxLayout;
    probeButton_ = new QPushButton(compute);
    probeButton_->setAutoDefault(false);
    probeProgress_ = new QProgressBar(compute);
    probeProgress_->setRange(0, 0);
    probeProgress_->setTextVisible(false);
    probeProgress_->setFixedSize(60, 10);
    probeRow->addWidget(probeButton_);
    probeRow->addWidget(probeProgress_);
    probeRow->addStretch(1);
    compute->layout()->addItem(probeRow);
    probeLine_ = style::caption(QString(), compute);
    compute->layout()->addWidget(probeLine_);
    form->addWidget(compute);
    form->addWidget(style::caption(QString::fromUtf8(kComputeFooter), content));

    // Safety.
    auto* safety = style::section(QStringLiteral("Safety"), content);
    pauseOnBattery_ = new QCheckBox(QStringLiteral("Pause on battery"), safety);
    pauseOnThermal_ = new QCheckBox(QStringLiteral("Pause on thermal pressure"), safety);
    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch at login"), safety);
    safety->layout()->addWidget(pauseOnBattery_);
    safety->layout()->addWidget(pauseOnThermal_);
    safety->layout()->addWidget(launchAtLogin_);
    form->addWidget(safety);

    advanced_ = new QPushButton(QStringLiteral("Advanced settings\u2026"), content);
    advanced_->setAutoDefault(false);
    auto* advancedSection = new QGroupBox(content);
    auto* advancedLayout = new QHBoxLayout(advancedSection);
    advancedLayout->addWidget(advanced_);
    advancedLayout->addStretch(1);
    form->addWidget(advancedSection);

    saveMessageLine_ = new QLabel(content);
    saveMessageLine_->setTextFormat(Qt::PlainText);
    saveMessageLine_->setWordWrap(true);
    style::secondary(saveMessageLine_);
    saveSection_ = plainSection(saveMessageLine_, content);
    form->addWidget(saveSection_);
    errorLine_ = new QLabel(content);
    errorLine_->setTextFormat(Qt::PlainText);
    style::error(errorLine_);
    errorSection_ = plainSection(errorLine_, content);
    form->addWidget(errorSection_);
    form->addStretch(1);

    // Close in the cancellation position, Save (the default action) in the confirmation position.
    auto* buttons = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(close_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    // The range is rebuilt from the current snapshot, so a position maps to the same GB value that
    // refresh() used to place the slider.
    connect(storageSlider_, &QSlider::valueChanged, this, [this](int position) {
        const auto value = storageRange(storageSnapshot_).value(position);
        edit([value](AgentConfiguration& c) { c.allocatedWorkStorageGB = value; });
    });
    connect(idleSlider_, &QSlider::valueChanged, this, [this](int position) {
        edit([value = kCpuRange.value(position)](AgentConfiguration& c) { c.maxCpuPercentWhenIdle = value; });
    });
    connect(inUseSlider_, &QSlider::valueChanged, this, [this](int position) {
        edit([value = kCpuRange.value(position)](AgentConfiguration& c) { c.maxCpuPercentWhenInUse = value; });
    });
    // Unlike the sliders, the checkboxes are set in refresh() without blocking their signals, so
    // their toggled signals during a redraw are stopped only by the refreshing_ check in edit().
    connect(pauseOnBattery_, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](AgentConfiguration& c) { c.pauseOnBattery = on; }); });
    connect(pauseOnThermal_, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](AgentConfiguration& c) { c.pauseOnThermalPressure = on; }); });
    connect(launchAtLogin_, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](AgentConfiguration& c) { c.launchAtLogin = on; }); });
    connect(probeButton_, &QPushButton::clicked, this, &ProviderHostSettingsSheetView::runProbe);
    connect(advanced_, &QPushButton::clicked, this, &ProviderHostSettingsSheetView::advancedRequested);
    connect(close_, &QPushButton::clicked, this, &ProviderHostSettingsSheetView::closeRequested);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });

    // Scrolling the form with the wheel must not move the sliders it passes over.
    FocusedWheelFilter::install(content);

    // The snapshot and the stored probe result must be loaded before the first refresh(), because
    // the storage range and the budgets shown are derived from them.
    storageSnapshot_ = environment_.storageSnapshot();
    probeResult_ = HostComputeCapacityProbeStore().load(*environment_.userDefaults);
    refresh();
}

template <typename Edit>
void ProviderHostSettingsSheetView::edit(Edit&& change) {
    // Changes that come from refresh() setting the controls are dropped here. Without this check,
    // a redraw would write the configuration back and start another redraw.
    if (refreshing_) {
        return;
    }
    environment_.editConfiguration(change);
    refresh();
}

void ProviderHostSettingsSheetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appear();
}

// Resetting shownStatus_ makes the next refresh() treat any save message or error as new, so it is
// scrolled into view each time the form appears.
void ProviderHostSettingsSheetView::appear() {
    storageSnapshot_ = environment_.storageSnapshot();
    probeResult_ = HostComputeCapacityProbeStore().load(*environment_.userDefaults);
    shownStatus_.reset();
    refresh();
}

void ProviderHostSettingsSheetView::refresh() {
    // The flag is raised for the whole redraw and lowered only at the end, so it stays correct
    // only while nothing in between throws.
    refreshing_ = true;
    const auto configuration = environment_.configuration.get();

    availableStorage_->setText(QString::fromStdString(host_settings::availableStorageText(storageSnapshot_)));
    storageValue_->setText(QStringLiteral("%1 GB").arg(configuration.allocatedWorkStorageGB));
    // Applying the range on every redraw keeps the slider valid when a new snapshot has changed
    // the bounds. It also snaps the slider back if the stored value lies between positions.
    storageRange(storageSnapshot_).apply(storageSlider_, configuration.allocatedWorkStorageGB);
    storageCaption_->setText(QString::fromStdString(host_settings::recommendedStorageCaption(storageSnapshot_)));

    // Both budgets are resolved again on every redraw, so the summary follows the sliders.
    const auto idle = configuration.effectiveRuntimeBudgets(false, probeResult_, environment_.chipBrandString());
    const auto inUse = configuration.effectiveRuntimeBudgets(true, probeResult_, environment_.chipBrandString());
    const auto lines = host_settings::computeSummaryLines(idle, inUse);
    QStringList summary;
    for (const auto& line : lines) {
        summary << QString::fromStdString(line);
    }
    computeSummary_->setText(summary.join(QLatin1Char('\n')));
    idleValue_->setText(QStringLiteral("%1%").arg(configuration.maxCpuPercentWhenIdle));
    kCpuRange.apply(idleSlider_, configuration.maxCpuPercentWhenIdle);
    inUseValue_->setText(QStringLiteral("%1%").arg(configuration.maxCpuPercentWhenInUse));
    kCpuRange.apply(inUseSlider_, configuration.maxCpuPercentWhenInUse);

    // The probe button, progress bar and probe line all follow probe_->running(), so they switch
    // back only when a later refresh() runs, such as the one in finishProbe().
    probeButton_->setText(probe_->running() ? QStringLiteral("Measuring\u2026") : QStringLiteral("Measure compute capacity"));
    probeButton_->setEnabled(!probe_->running());
    probeProgress_->setVisible(probe_->running());
    // The probe line is hidden whenever probeLine returns nothing for the current message and
    // result.
    const auto probe = host_settings::probeLine(probeMessage_, probeResult_);
    probeLine_->setText(QString::fromStdString(probe.value_or("")));
    probeLine_->setVisible(probe.has_value());

    pauseOnBattery_->setChecked(configuration.pauseOnBattery);
    pauseOnThermal_->setChecked(configuration.pauseOnThermalPressure);
    launchAtLogin_->setChecked(configuration.launchAtLogin);

    saveMessageLine_->setText(QString::fromStdString(saveMessage_.value_or("")));
    saveSection_->setVisible(saveMessage_.has_value());
    const auto error = environment_.errorMessage.get();
    errorLine_->setText(QString::fromStdString(error.value_or("")));
    errorSection_->setVisible(error.has_value());
    // The status lines close the form, below what fits at first: one that changes, that is there
    // when the form appears, or that Save has just set is scrolled to.
    std::pair status{saveMessage_, error};
    // A pair that matches the one last drawn causes no scrolling, so redraws caused by slider
    // moves do not jump the form. An error takes priority over the save message when choosing what
    // to reveal.
    if (status != shownStatus_) {
        shownStatus_ = std::move(status);
        if (error) {
            reveal(errorSection_);
        } else if (saveMessage_) {
            reveal(saveSection_);
        }
    }
    refreshing_ = false;
}

void ProviderHostSettingsSheetView::reveal(QWidget* section) {
    if (!section->isVisible()) return;  // a hidden form is scrolled when it appears
    // A section that has just appeared has no place in the form until the layouts have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll_->ensureWidgetVisible(section);
}

void ProviderHostSettingsSheetView::clearMessages() {
    probeMessage_.reset();
    saveMessage_.reset();
    refresh();
}

void ProviderHostSettingsSheetView::runProbe() {
    // When start() declines, nothing changes, and any earlier probe message stays on screen.
    if (!probe_->start()) {
        return;
    }
    probeMessage_.reset();
    refresh();
}

// On success, the new result replaces the stored one and the summary budgets are recomputed from
// it. On failure, the previous result is kept and only the message changes.
void ProviderHostSettingsSheetView::finishProbe(const CapacityProbeController::Outcome& outcome) {
    if (outcome.result) {
        probeResult_ = outcome.result;
        probeMessage_ = host_settings::probeCompleteMessage(*outcome.result);
    } else {
        probeMessage_ = outcome.failure;
    }
    refresh();
}

void ProviderHostSettingsSheetView::save() {
    try {
        // The budgets follow the snapshot of the last appearance or save, as the form shows it.
        const auto configuration =
            environment_.configuration.get().applyingStorageSlider(storageSnapshot_).validated();
        // The configuration is set and stored before the credential check, so a refused credential
        // still leaves the validated settings saved, and the refusal is reported as an error.
        environment_.configuration.set(configuration);
        AgentConfigurationStore().save(configuration, *environment_.userDefaults);
        // No token is written: pairing stored it, and the keyring may hold a newer one since. Save
        // still needs a paired computer before it goes on, and says what the credential lacks.
        if (const auto refused = DeviceCredential::refusal(environment_.keyringState(), environment_.deviceToken.get(),
                                                           DeviceCredential::Use::save)) {
            throw DeviceCredential::Refused(*refused);
        }
        // The login item is registered only after the credential check passes. Any exception from
        // applyingStorageSlider, validated, storing or registering skips the lines that follow.
        environment_.setLaunchAtLogin(configuration.launchAtLogin);
        environment_.errorMessage.set(std::nullopt);
        saveMessage_ = host_settings::kSaveMessage;
        // A fresh snapshot is taken so that the slider range and the next save follow the volume
        // as it is after this save.
        storageSnapshot_ = environment_.storageSnapshot();
    } catch (const std::exception& error) {
        environment_.errorMessage.set(errorText(error));
        // On failure, the earlier success message is removed, so the error line is the only status
        // shown.
        saveMessage_.reset();
    }
    shownStatus_.reset();  // what Save says is shown even when it says the same again
    refresh();
}

}  // namespace vintrel
