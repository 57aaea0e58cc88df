/*
 * Builds the advanced host settings form: a scrolling column of sections whose controls each write
 * one field of the shared configuration held by the environment, plus the pairing, credential,
 * save, start and stop actions. Every user edit goes through edit(), which applies the change and
 * calls refresh() to redraw all controls from the configuration. While refresh() runs, the
 * refreshing_ flag makes edit() ignore the signals that its own programmatic updates fire. Start
 * reads the keyring first, then runs store() and finally tryStart(). Keyring and pairing work
 * finishes later through callbacks that call refresh() again.
 */
#include "app/AdvancedHostSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/ErrorText.h"
#include "app/FocusedWheelFilter.h"
#include "app/HostSettingsFormStyle.h"
#include "app/HostSettingsPresentation.h"
#include "app/SoftwareUpdateSection.h"
#include "app/SymbolIcons.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/update/UpdateChannelConfigStore.h"

namespace vintrel {

namespace {

namespace style = settings_style;

// Pixel size of the credential status symbol drawn in refresh().
constexpr int kIconSize = 14;
// Minimum height of the log view, so a short log still gets a usable box.
constexpr int kLogMinimumHeight = 140;

// Caption strings are read with QString::fromUtf8, which keeps their escaped non-ASCII punctuation
// intact.
constexpr const char* kPolicyCaption =
    "These override the simple Settings sliders. The host stops accepting new jobs at these ceilings; active jobs "
    "drain safely. Prefer the gear-sheet storage/CPU sliders unless you need a precise clamp.";
constexpr const char* kThermalCaption =
    "Controls only this shell's own thermal reading (the kernel's thermal zones) and its child agent process "
    "(SIGUSR1). The reading is still shown in the panel even when this is off \u2014 turning it off only means an "
    "opted-out operator won't have new jobs paused for it. If you run the headless agent standalone "
    "(packages/agent/src/cli, no VintrelHost.app), it reads the thermal state independently and has its own separate "
    "VINTREL_PAUSE_ON_THERMAL_PRESSURE=false env var for the same opt-out; the two are not linked.";
constexpr const char* kContainerCaption =
    "Runs a buyer's Linux container in its own lightweight virtual machine and pays by the running second.";
constexpr const char* kScheduleCaption =
    "Uses this computer\u2019s local time. Overnight windows are supported; equal hours mean always available.";

// Writes the field only when its text differs, so a refresh that follows the operator's own typing
// leaves the line edit alone. The blocker stops textChanged from firing for this programmatic
// write.
void setTextIfChanged(QLineEdit* field, const std::string& value) {
    const QString text = QString::fromStdString(value);
    if (field->text() != text) {
        const QSignalBlocker blocker(field);
        field->setText(text);
    }
}

// Offers 24 entries, one for each hour from 0 to 23. Each entry carries the hour as its item data,
// which is what refresh() looks up with findData and what the picker edit stores.
QComboBox* hourPicker(QWidget* parent) {
    auto* picker = new QComboBox(parent);
    for (int hour = 0; hour < 24; ++hour) {
        picker->addItem(QString::fromStdString(host_settings::hourLabel(hour)), hour);
    }
    return picker;
}

// Turns autoDefault off so these buttons never act as the default button when they have focus.
// Save is the only button made default.
QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Starts at the lower bound, so the − button begins disabled. Each accessible name is the trimmed
// title plus the action, for example "Keep " becomes "Keep decrement".
SettingsStepper::SettingsStepper(QString title, QString suffix, std::int64_t lower, std::int64_t upper,
                                 QWidget* parent)
    : QWidget(parent), prefix_(std::move(title)), suffix_(std::move(suffix)), lower_(lower), upper_(upper) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    down_ = plainButton(QStringLiteral("\u2212"), this);
    up_ = plainButton(QStringLiteral("+"), this);
    down_->setFixedWidth(28);
    up_->setFixedWidth(28);
    down_->setAccessibleName(prefix_.trimmed() + QStringLiteral(" decrement"));
    up_->setAccessibleName(prefix_.trimmed() + QStringLiteral(" increment"));
    row->addWidget(title_, 1);
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QPushButton::clicked, this, [this] { step(-1); });
    connect(up_, &QPushButton::clicked, this, [this] { step(1); });
    setValue(lower);
}

// Stores and shows the value as given, without clamping or emitting. Each button is enabled only
// while a step in its direction stays inside the range. For example, with range 1..4 a value of 7
// leaves + disabled and − enabled.
void SettingsStepper::setValue(std::int64_t value) {
    value_ = value;
    title_->setText(prefix_ + QString::number(value) + suffix_);
    down_->setEnabled(value > lower_);
    up_->setEnabled(value < upper_);
}

// Clamps after stepping, so an out-of-range value snaps back into range. With range 1..4, pressing
// − at 7 gives clamp(6, 1, 4) = 4. Only button presses emit valueEdited. setValue() from refresh()
// does not emit, so redraws cause no edits.
void SettingsStepper::step(std::int64_t by) {
    setValue(std::clamp(value_ + by, lower_, upper_));
    emit valueEdited(value_);
}

// The pairing controller reports back through finishPairing(). Sections are built top to bottom.
// connectEdits() must run after all of them because it connects to every control they create. The
// final refresh() fills every control from the configuration.
AdvancedHostSettingsView::AdvancedHostSettingsView(MainQueue& mainQueue, HostSettingsEnvironment environment,
                                                   QWidget* parent)
    : QWidget(parent), mainQueue_(mainQueue), environment_(HostSettingsEnvironment::withDefaults(std::move(environment))) {
    setObjectName(QStringLiteral("advancedHostSettings"));
    pairing_ = std::make_unique<DevicePairingController>(
        mainQueue_, environment_, [this](const DevicePairingController::Outcome& outcome) { finishPairing(outcome); });
    credentials_ = std::make_unique<DeviceCredentialController>(mainQueue_, environment_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport width because the scroll area is resizable. It
    // scrolls only vertically once the sections are taller than the view.
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setSpacing(14);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    form->addWidget(buildConnectionSection(content));
    form->addWidget(buildPolicySection(content));
    form->addWidget(buildContainerSection(content));
    form->addWidget(buildServicesSection(content));
    form->addWidget(buildScheduleSection(content));
    form->addWidget(buildSoftwareUpdateSection(content));
    buildFooter(content, form);
    form->addStretch(1);
    connectEdits();
    // Scrolling the form with the wheel must not change the pickers it passes over.
    FocusedWheelFilter::install(content);

    refresh();
}

// Uses a plain group box with its own form layout rather than style::section. The pair button
// starts without text because refresh() sets it to "Pair" or "Recover" depending on whether a
// token is held.
QGroupBox* AdvancedHostSettingsView::buildConnectionSection(QWidget* content) {
    auto* connection = new QGroupBox(QStringLiteral("Connection"), content);
    auto* connectionRows = new QFormLayout(connection);
    controlPlane_ = new QLineEdit(connection);
    controlPlane_->setPlaceholderText(QStringLiteral("Control plane"));
    connectionRows->addRow(QStringLiteral("Control plane"), controlPlane_);
    auto* credentialRow = new QHBoxLayout;
    credentialIcon_ = new QLabel(connection);
    credentialIcon_->setTextFormat(Qt::PlainText);
    credential_ = new QLabel(connection);
    credential_->setTextFormat(Qt::PlainText);
    credentialRow->addWidget(credentialIcon_);
    credentialRow->addWidget(credential_);
    credentialRow->addStretch(1);
    connectionRows->addRow(QStringLiteral("Device credential"), credentialRow);
    pairingCode_ = new QLineEdit(connection);
    // The one-time code is masked. It never goes into the configuration and is only read when
    // pairing starts.
    pairingCode_->setEchoMode(QLineEdit::Password);
    pairingCode_->setPlaceholderText(QStringLiteral("One-time pairing or recovery code"));
    connectionRows->addRow(QStringLiteral("One-time pairing or recovery code"), pairingCode_);
    auto* pairingRow = new QHBoxLayout;
    pair_ = plainButton(QString(), connection);
    pairingProgress_ = new QProgressBar(connection);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator. refresh() shows it only
    // while a claim or a forget is pending.
    pairingProgress_->setRange(0, 0);
    pairingProgress_->setTextVisible(false);
    pairingProgress_->setFixedSize(48, 10);
    forget_ = plainButton(QStringLiteral("Forget local credential"), connection);
    forget_->setStyleSheet(QStringLiteral("color: rgb(215, 40, 40);"));
    pairingRow->addWidget(pair_, 0, Qt::AlignVCenter);
    pairingRow->addWidget(pairingProgress_, 0, Qt::AlignVCenter);
    pairingRow->addWidget(forget_, 0, Qt::AlignVCenter);
    pairingRow->addStretch(1);
    connectionRows->addRow(pairingRow);
    // Starts empty. refresh() fills the line from pairingMessage_ and hides it while there is no
    // message.
    pairingMessageLine_ = style::caption(QString(), connection);
    connectionRows->addRow(pairingMessageLine_);
    auto* executableRow = new QHBoxLayout;
    executable_ = new QLineEdit(connection);
    executable_->setPlaceholderText(QStringLiteral("Agent executable"));
    chooseExecutable_ = plainButton(QStringLiteral("Choose\u2026"), connection);
    executableRow->addWidget(executable_, 1);
    executableRow->addWidget(chooseExecutable_);
    connectionRows->addRow(QStringLiteral("Agent executable"), executableRow);
    arguments_ = new QPlainTextEdit(connection);
    arguments_->setPlaceholderText(QStringLiteral("Arguments (one per line)"));
    // Tab moves focus to the next field instead of inserting a tab character. refresh() sizes the
    // field to its line count.
    arguments_->setTabChangesFocus(true);
    connectionRows->addRow(QStringLiteral("Arguments (one per line)"), arguments_);
    region_ = new QLineEdit(connection);
    region_->setPlaceholderText(QStringLiteral("Region"));
    connectionRows->addRow(QStringLiteral("Region"), region_);
    return connection;
}

// Stepper ranges: 1 to 4 slots, 2 to 500 GB kept free, 2 to 2000 GB scratch, and 1 to 2000 GB
// cache. Rows go into the section's own layout, with the override caption right under the four
// steppers.
QGroupBox* AdvancedHostSettingsView::buildPolicySection(QWidget* content) {
    auto* policy = style::section(QStringLiteral("Local policy (advanced overrides)"), content);
    maxSlots_ = new SettingsStepper(QStringLiteral("Maximum slots ceiling: "), QString(), 1, 4, policy);
    minimumFreeDisk_ = new SettingsStepper(QStringLiteral("Keep "), QStringLiteral(" GB free"), 2, 500, policy);
    maxScratch_ = new SettingsStepper(QStringLiteral("Scratch admission ceiling: "), QStringLiteral(" GB"), 2, 2000, policy);
    maxCache_ = new SettingsStepper(QStringLiteral("Cache admission ceiling: "), QStringLiteral(" GB"), 1, 2000, policy);
    pauseOnBattery_ = new QCheckBox(QStringLiteral("Pause on battery"), policy);
    pauseOnThermal_ = new QCheckBox(QStringLiteral("Pause on thermal pressure (serious/critical)"), policy);
    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch at login"), policy);
    for (QWidget* row : std::initializer_list<QWidget*>{maxSlots_, minimumFreeDisk_, maxScratch_, maxCache_}) {
        policy->layout()->addWidget(row);
    }
    policy->layout()->addWidget(style::caption(QString::fromUtf8(kPolicyCaption), policy));
    policy->layout()->addWidget(pauseOnBattery_);
    policy->layout()->addWidget(pauseOnThermal_);
    policy->layout()->addWidget(style::caption(QString::fromUtf8(kThermalCaption), policy));
    policy->layout()->addWidget(launchAtLogin_);
    return policy;
}

QGroupBox* AdvancedHostSettingsView::buildContainerSection(QWidget* content) {
    auto* containers = style::section(QStringLiteral("Container instances"), content);
    containers_ = new QCheckBox(QStringLiteral("Run container instances"), containers);
    containers->layout()->addWidget(containers_);
    containers->layout()->addWidget(style::caption(QString::fromUtf8(kContainerCaption), containers));
    return containers;
}

// In the order of the supported list.
QGroupBox* AdvancedHostSettingsView::buildServicesSection(QWidget* content) {
    auto* services = style::section(QStringLiteral("Enabled services"), content);
    // Builds one toggle for each supported identifier. Each toggle is named "service_<identifier>"
    // and recorded in services_ under that identifier. The identifier is captured by value, so
    // each toggle edits only its own entry of enabledServices.
    for (const auto& identifier : AgentConfiguration::supportedServices()) {
        auto* toggle = new QCheckBox(QString::fromStdString(host_settings::serviceLabel(identifier)), services);
        toggle->setObjectName(QString::fromStdString("service_" + identifier));
        services->layout()->addWidget(toggle);
        services_[identifier] = toggle;
        // toggled also fires when refresh() calls setChecked, but edit() drops those calls while
        // refreshing_ is set. Only operator clicks change the list.
        connect(toggle, &QCheckBox::toggled, this, [this, identifier](bool on) {
            edit([&](AgentConfiguration& c) {
                c.enabledServices = host_settings::settingService(c.enabledServices, identifier, on);
            });
        });
    }
    services->layout()->addWidget(
        style::caption(QStringLiteral("Only enabled, installed runners are advertised to the scheduler."), services));
    // The Remotion folder row is shown by refresh() only when the enabled services include
    // Remotion.
    remotionRow_ = new QWidget(services);
    auto* remotionLayout = new QVBoxLayout(remotionRow_);
    remotionLayout->setContentsMargins(0, 0, 0, 0);
    auto* remotionFieldRow = new QHBoxLayout;
    remotionRoot_ = new QLineEdit(remotionRow_);
    remotionRoot_->setPlaceholderText(QStringLiteral("Operator-controlled Remotion project folder"));
    chooseRemotionRoot_ = plainButton(QStringLiteral("Choose\u2026"), remotionRow_);
    remotionFieldRow->addWidget(remotionRoot_, 1);
    remotionFieldRow->addWidget(chooseRemotionRoot_);
    remotionLayout->addLayout(remotionFieldRow);
    remotionLayout->addWidget(style::caption(
        QStringLiteral("Discovery and rendering use entry points beneath this local folder."), remotionRow_));
    services->layout()->addWidget(remotionRow_);
    return services;
}

QGroupBox* AdvancedHostSettingsView::buildScheduleSection(QWidget* content) {
    auto* scheduleSection = style::section(QStringLiteral("Operating schedule"), content);
    // The start and end rows below are hidden by refresh() unless the schedule is enabled.
    schedule_ = new QCheckBox(QStringLiteral("Limit accepting new jobs to a schedule"), scheduleSection);
    scheduleSection->layout()->addWidget(schedule_);
    scheduleRows_ = new QWidget(scheduleSection);
    auto* scheduleLayout = new QFormLayout(scheduleRows_);
    scheduleLayout->setContentsMargins(0, 0, 0, 0);
    scheduleStart_ = hourPicker(scheduleRows_);
    scheduleEnd_ = hourPicker(scheduleRows_);
    scheduleLayout->addRow(QStringLiteral("Start"), scheduleStart_);
    scheduleLayout->addRow(QStringLiteral("End"), scheduleEnd_);
    scheduleLayout->addRow(style::caption(QString::fromUtf8(kScheduleCaption), scheduleRows_));
    scheduleSection->layout()->addWidget(scheduleRows_);
    return scheduleSection;
}

// The update flow lives in its own widget; this form only gives it a section.
QGroupBox* AdvancedHostSettingsView::buildSoftwareUpdateSection(QWidget* content) {
    // The section is kept as a member so that softwareUpdatesSection() can return it. The update
    // widget inside it receives the same main queue and environment as this form.
    softwareUpdates_ = style::section(QStringLiteral("Software updates"), content);
    softwareUpdates_->setObjectName(QStringLiteral("softwareUpdatesSection"));
    softwareUpdateRows_ = new SoftwareUpdateSection(mainQueue_, environment_, softwareUpdates_);
    softwareUpdates_->layout()->addWidget(softwareUpdateRows_);
    return softwareUpdates_;
}

// The error line, the buttons and the log.
void AdvancedHostSettingsView::buildFooter(QWidget* content, QVBoxLayout* form) {
    // Plain text and hidden until refresh() finds an error message in the environment.
    errorLine_ = new QLabel(content);
    errorLine_->setTextFormat(Qt::PlainText);
    style::error(errorLine_);
    form->addWidget(errorLine_);
    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Save"), content);
    // Save is the form's only default button, because every other button is made with
    // plainButton().
    save_->setDefault(true);
    start_ = plainButton(QStringLiteral("Start host"), content);
    stop_ = plainButton(QStringLiteral("Stop after current job"), content);
    buttons->addWidget(save_);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    form->addLayout(buttons);
    auto* logSection = style::section(QStringLiteral("Recent agent log"), content);
    log_ = new QPlainTextEdit(logSection);
    log_->setReadOnly(true);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setMinimumHeight(kLogMinimumHeight);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines past the shown count fall off the top as new ones are appended.
    log_->setMaximumBlockCount(static_cast<int>(host_settings::kShownLogLineCount));
    // The log uses the system fixed-width font at 85% of the form's point size.
    QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    logFont.setPointSizeF(font().pointSizeF() * 0.85);
    log_->setFont(logFont);
    logSection->layout()->addWidget(log_);
    form->addWidget(logSection);
}

// Line edits use textEdited, which fires only for operator input. The arguments box has no such
// signal and uses textChanged, so refresh() blocks its signals while rewriting it. Pairing-code
// edits only refresh, which re-enables the pair button once a code is filled.
void AdvancedHostSettingsView::connectEdits() {
    connect(controlPlane_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](AgentConfiguration& c) { c.controlPlaneURL = text.toStdString(); });
    });
    connect(pairingCode_, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(pair_, &QPushButton::clicked, this, &AdvancedHostSettingsView::pair);
    connect(forget_, &QPushButton::clicked, this, &AdvancedHostSettingsView::forgetCredential);
    connect(executable_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](AgentConfiguration& c) { c.executablePath = text.toStdString(); });
    });
    connect(chooseExecutable_, &QPushButton::clicked, this, [this] {
        // The chooser opens at the current path. A cancelled dialog returns no path and leaves the
        // configuration unchanged.
        if (const auto path = environment_.chooseFile(environment_.configuration.get().executablePath)) {
            edit([&](AgentConfiguration& c) { c.executablePath = *path; });
        }
    });
    connect(arguments_, &QPlainTextEdit::textChanged, this, [this] {
        edit([&](AgentConfiguration& c) {
            // The whole text is parsed again on every change, one argument per line.
            c.arguments = host_settings::argumentsFromText(arguments_->toPlainText().toStdString());
        });
    });
    connect(region_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit([&](AgentConfiguration& c) { c.region = text.toStdString(); }); });
    // Binds a stepper to an int64 field of the configuration through a member pointer, so all four
    // steppers share one connection shape.
    const auto stepperEdit = [this](SettingsStepper* stepper, std::int64_t AgentConfiguration::*field) {
        connect(stepper, &SettingsStepper::valueEdited, this,
                [this, field](std::int64_t value) { edit([&](AgentConfiguration& c) { c.*field = value; }); });
    };
    stepperEdit(maxSlots_, &AgentConfiguration::maxSlots);
    stepperEdit(minimumFreeDisk_, &AgentConfiguration::minimumFreeDiskGB);
    stepperEdit(maxScratch_, &AgentConfiguration::maxScratchGB);
    stepperEdit(maxCache_, &AgentConfiguration::maxCacheGB);
    // Same pattern for the boolean toggles. Each toggle's toggled signal writes its field through
    // edit().
    const auto toggleEdit = [this](QCheckBox* toggle, bool AgentConfiguration::*field) {
        connect(toggle, &QCheckBox::toggled, this,
                [this, field](bool on) { edit([&](AgentConfiguration& c) { c.*field = on; }); });
    };
    toggleEdit(pauseOnBattery_, &AgentConfiguration::pauseOnBattery);
    toggleEdit(pauseOnThermal_, &AgentConfiguration::pauseOnThermalPressure);
    toggleEdit(launchAtLogin_, &AgentConfiguration::launchAtLogin);
    toggleEdit(containers_, &AgentConfiguration::containerInstancesEnabled);
    toggleEdit(schedule_, &AgentConfiguration::scheduleEnabled);
    connect(remotionRoot_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](AgentConfiguration& c) { c.remotionProjectRoot = text.toStdString(); });
    });
    connect(chooseRemotionRoot_, &QPushButton::clicked, this, [this] {
        if (const auto path = environment_.chooseFolder(environment_.configuration.get().remotionProjectRoot)) {
            edit([&](AgentConfiguration& c) { c.remotionProjectRoot = *path; });
        }
    });
    const auto pickerEdit = [this](QComboBox* picker, std::int64_t AgentConfiguration::*field) {
        // activated fires only for operator choices, not for setCurrentIndex in refresh(). The
        // stored hour comes from the entry's item data.
        connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
            edit([&](AgentConfiguration& c) { c.*field = picker->itemData(index).toInt(); });
        });
    };
    pickerEdit(scheduleStart_, &AgentConfiguration::scheduleStartHour);
    pickerEdit(scheduleEnd_, &AgentConfiguration::scheduleEndHour);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(start_, &QPushButton::clicked, this, &AdvancedHostSettingsView::startHost);
    connect(stop_, &QPushButton::clicked, this, &AdvancedHostSettingsView::stopHost);
}

// Ignores changes made while refresh() redraws, which would otherwise write the drawn values
// straight back. Otherwise it applies the change through the environment and redraws everything,
// so dependent rows such as the schedule hours and the Remotion folder appear or hide at once.
template <typename Edit>
void AdvancedHostSettingsView::edit(Edit&& change) {
    if (refreshing_) {
        return;
    }
    environment_.editConfiguration(change);
    refresh();
}

// Forwards to the controller of the software-update section, which holds the channel being edited.
const UpdateChannelConfig& AdvancedHostSettingsView::updateChannelConfig() const {
    return softwareUpdateRows_->controller().channelConfig();
}

// Returns nullptr for any identifier that is not among the supported services the toggles were
// built from.
QCheckBox* AdvancedHostSettingsView::serviceToggle(const std::string& identifier) const {
    const auto found = services_.find(identifier);
    return found == services_.end() ? nullptr : found->second;
}

void AdvancedHostSettingsView::refresh() {
    // Set before any control is touched, so signals fired by setChecked, setValue or setPlainText
    // do nothing in edit(). It is cleared only at the very end.
    refreshing_ = true;
    const auto configuration = environment_.configuration.get();
    const auto token = environment_.deviceToken.get();
    const bool paired = !token.empty();

    setTextIfChanged(controlPlane_, configuration.controlPlaneURL);
    const auto credential = host_settings::credentialRow(token, environment_.keyringState());
    // The symbol's colour defaults to the placeholder colour and turns green when paired. The
    // warning-triangle check comes second, so it wins and shows orange.
    QColor credentialColor = palette().color(QPalette::PlaceholderText);
    if (credential.kind == host_settings::CredentialRow::Kind::paired) credentialColor = QColor(40, 170, 80);
    if (credential.symbol == "exclamationmark.triangle.fill") credentialColor = QColor(215, 120, 20);
    credentialIcon_->setPixmap(SymbolIcons::pixmap(credential.symbol, kIconSize, credentialColor));
    credential_->setText(QString::fromStdString(credential.text));
    credential_->setWordWrap(credential.kind == host_settings::CredentialRow::Kind::keyring);
    pair_->setText(paired ? QStringLiteral("Recover credential") : QStringLiteral("Pair this computer"));
    // Pairing is allowed only when no claim is running and the typed code counts as filled.
    pair_->setEnabled(!pairing_->inProgress() &&
                      host_settings::pairingCodeIsFilled(pairingCode_->text().toStdString()));
    // Forgetting waits for the keyring as a claim does, and shows it the same way.
    pairingProgress_->setVisible(pairing_->inProgress() || forgetting_);
    // Forget is shown only while a token is held, and is disabled while the keyring operation is
    // in progress.
    forget_->setVisible(paired);
    forget_->setEnabled(!credentials_->inProgress());
    pairingMessageLine_->setText(QString::fromStdString(pairingMessage_.value_or("")));
    pairingMessageLine_->setVisible(pairingMessage_.has_value());
    setTextIfChanged(executable_, configuration.executablePath);
    // Compares parsed argument lists rather than raw text. Text the operator is typing that parses
    // to the stored list is left untouched.
    if (host_settings::argumentsFromText(arguments_->toPlainText().toStdString()) != configuration.arguments) {
        const QSignalBlocker blocker(arguments_);
        arguments_->setPlainText(QString::fromStdString(host_settings::argumentsText(configuration.arguments)));
    }
    // Sizes the box to its lines, with at least two. For example, 3 lines with a line spacing of
    // 16 px give 16 × 3 + 14 = 62 px.
    const int lines = std::max(2, arguments_->document()->blockCount());
    arguments_->setFixedHeight(arguments_->fontMetrics().lineSpacing() * lines + 14);
    setTextIfChanged(region_, configuration.region);

    maxSlots_->setValue(configuration.maxSlots);
    minimumFreeDisk_->setValue(configuration.minimumFreeDiskGB);
    maxScratch_->setValue(configuration.maxScratchGB);
    maxCache_->setValue(configuration.maxCacheGB);
    pauseOnBattery_->setChecked(configuration.pauseOnBattery);
    pauseOnThermal_->setChecked(configuration.pauseOnThermalPressure);
    launchAtLogin_->setChecked(configuration.launchAtLogin);
    containers_->setChecked(configuration.containerInstancesEnabled);

    for (const auto& [identifier, toggle] : services_) {
        const auto& enabled = configuration.enabledServices;
        toggle->setChecked(std::find(enabled.begin(), enabled.end(), identifier) != enabled.end());
    }
    remotionRow_->setVisible(host_settings::remotionEnabled(configuration.enabledServices));
    setTextIfChanged(remotionRoot_, configuration.remotionProjectRoot);

    schedule_->setChecked(configuration.scheduleEnabled);
    scheduleRows_->setVisible(configuration.scheduleEnabled);
    // findData returns −1 for an hour outside 0 to 23. setCurrentIndex(−1) then shows no
    // selection.
    scheduleStart_->setCurrentIndex(scheduleStart_->findData(static_cast<int>(configuration.scheduleStartHour)));
    scheduleEnd_->setCurrentIndex(scheduleEnd_->findData(static_cast<int>(configuration.scheduleEndHour)));

    const auto error = environment_.errorMessage.get();
    errorLine_->setText(QString::fromStdString(error.value_or("")));
    errorLine_->setVisible(error.has_value());
    // The button states and the log are redrawn as part of every full refresh.
    supervisorChanged();
    refreshing_ = false;
}

void AdvancedHostSettingsView::supervisorChanged() {
    // Save and Start are disabled while the keyring operation runs. Start and Stop also need the
    // supervisor's state to allow them and the matching callback to be set.
    const auto buttons = host_settings::supervisorButtonStates(environment_.supervisor.state());
    const bool keyringBusy = credentials_->inProgress();
    save_->setEnabled(!keyringBusy);
    start_->setEnabled(buttons.start && static_cast<bool>(environment_.supervisor.start) && !keyringBusy);
    stop_->setEnabled(buttons.stop && static_cast<bool>(environment_.supervisor.stop));
    showLog(environment_.supervisor.recentLogs());
}

void AdvancedHostSettingsView::showLog(const std::vector<std::string>& recent) {
    // Keeps only the newest kShownLogLineCount lines. For example, with a count of 200 and 250
    // recent lines, first is 50.
    const std::size_t first = recent.size() > host_settings::kShownLogLineCount
                                  ? recent.size() - host_settings::kShownLogLineCount
                                  : 0;
    std::vector<std::string> lines(recent.begin() + static_cast<std::ptrdiff_t>(first), recent.end());
    // The new lines continue what is shown when they start with its last lines (the oldest
    // fall off the front of the agent's log as new ones come).
    std::size_t overlap = 0;
    // Finds the longest tail of the shown lines that matches the start of the new lines, trying
    // the longest first. For example, shown [a,b,c,d] and new [c,d,e]: k=3 compares [b,c,d] with
    // [c,d,e] and fails, then k=2 matches [c,d], so overlap is 2 and only [e] is appended.
    for (std::size_t k = std::min(shownLog_.size(), lines.size()); k > 0; --k) {
        if (std::equal(shownLog_.end() - static_cast<std::ptrdiff_t>(k), shownLog_.end(), lines.begin())) {
            overlap = k;
            break;
        }
    }
    // Nothing is redrawn when the new lines are exactly the shown ones.
    if (overlap == shownLog_.size() && overlap == lines.size()) {
        return;
    }
    // Follow the end only when the operator is at the end; a view scrolled up stays put, and
    // appending (never replacing) keeps the operator's selection.
    QScrollBar* bar = log_->verticalScrollBar();
    // Whether the view sits at the bottom is read before the text changes, because appending moves
    // the maximum.
    const bool following = bar->value() >= bar->maximum();
    const int position = bar->value();
    // Without any overlap, the whole text is replaced.
    if (overlap == 0 || shownLog_.empty()) {
        log_->setPlainText(QString::fromStdString(host_settings::recentLogText(lines)));
    } else {
        std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(overlap), lines.end());
        log_->appendPlainText(QString::fromStdString(host_settings::recentLogText(added)));
    }
    shownLog_ = std::move(lines);
    // The bottom is followed only if the view was there before. Otherwise the old position is
    // kept, capped to the new maximum.
    bar->setValue(following ? bar->maximum() : std::min(position, bar->maximum()));
}

// A second press during a claim does nothing. The old message is cleared so that only this claim's
// result is shown. The URL comes from the configuration, which the control-plane field already
// writes through.
void AdvancedHostSettingsView::pair() {
    if (pairing_->inProgress()) {
        return;
    }
    pairingMessage_.reset();
    pairing_->start(environment_.configuration.get().controlPlaneURL, pairingCode_->text().toStdString());
    refresh();
}

void AdvancedHostSettingsView::finishPairing(const DevicePairingController::Outcome& outcome) {
    // The controller has handed the token (or the failure) to the application already.
    if (outcome.claim) {
        emit deviceTokenChanged(QString::fromStdString(outcome.claim->deviceToken));
        pairingCode_->clear();
        pairingMessage_ = host_settings::pairingMessage(*outcome.claim);
    }
    refresh();
}

void AdvancedHostSettingsView::forgetCredential() {
    // The controller hands the outcome to the application whether or not this form is still open.
    const bool started = credentials_->forget([this](const DeviceCredentialController::Failure& failure) {
        forgetting_ = false;
        if (!failure) {
            emit deviceTokenChanged(QString());
            pairingMessage_ = host_settings::kForgetMessage;
        }
        refresh();
    });
    if (started) forgetting_ = true;
    refresh();
}

// save() is store() for the save use of the credential.
void AdvancedHostSettingsView::save(std::function<void()> then) { store(DeviceCredential::Use::save, std::move(then)); }

void AdvancedHostSettingsView::store(DeviceCredential::Use use, std::function<void()> then) {
    // Returns while the keyring operation runs, without calling then.
    if (credentials_->inProgress()) return;
    try {
        // The ceilings are stored exactly as the steppers left them; nothing is re-derived here.
        const auto configuration = environment_.configuration.get().validated();
        // The configuration is validated and stored before the credential check, so a refused save
        // still keeps the configuration.
        AgentConfigurationStore().save(configuration, *environment_.userDefaults);
        // No token is written: pairing stored it, and the keyring may hold a newer one since. Save
        // still needs a paired computer before it goes on, and says what the credential lacks.
        if (const auto refused =
                DeviceCredential::refusal(environment_.keyringState(), environment_.deviceToken.get(), use)) {
            // The refusal travels as an exception to the same catch as other errors. This skips
            // the login item and the update channel and puts its text on the error line.
            throw DeviceCredential::Refused(*refused);
        }
        environment_.setLaunchAtLogin(configuration.launchAtLogin);
        auto channel = softwareUpdateRows_->controller().channelConfig();
        // Stamps the running app version into the channel before it is validated and stored.
        channel.currentVersion = environment_.runningAppVersion();
        UpdateChannelConfigStore().save(channel.validated(), *environment_.userDefaults);
        softwareUpdateRows_->controller().setChannelConfig(channel);
        environment_.errorMessage.set(std::nullopt);
    } catch (const std::exception& error) {
        environment_.errorMessage.set(errorText(error));
    }
    refresh();
    // then runs after every attempt that got past the busy check, including failed ones.
    // tryStart() checks the error line itself.
    if (then) then();
}

void AdvancedHostSettingsView::tryStart() {
    // Does nothing while an error is shown or when no start callback is set.
    if (environment_.errorMessage.get() || !environment_.supervisor.start) {
        return;
    }
    try {
        environment_.supervisor.start(environment_.configuration.get(), environment_.deviceToken.get());
    } catch (const std::exception& error) {
        environment_.errorMessage.set(errorText(error));
    }
    refresh();
}

void AdvancedHostSettingsView::startHost() {
    if (credentials_->inProgress()) return;
    // The keyring is read first, so that Save and the start judge what it holds now; the form may
    // have closed by the time it answers.
    environment_.readKeyring([view = QPointer<AdvancedHostSettingsView>(this)] {
        if (view) view->store(DeviceCredential::Use::start, [view] { view->tryStart(); });
    });
}

void AdvancedHostSettingsView::stopHost() {
    // The stop callback may be unset, and then the press only redraws.
    if (environment_.supervisor.stop) {
        environment_.supervisor.stop();
    }
    refresh();
}

}  // namespace vintrel
