/*
 * Builds the "Software updates" form and keeps it in step with a SoftwareUpdateController that it
 * owns. The constructor creates the rows and buttons, connects each operator edit or press to one
 * controller call, and loads the controller last. Each change notice from the controller runs
 * redraw, which copies the edited configuration, the running version, both trust states, the
 * control flags and the outcome message back into the widgets. The feed field and channel picker
 * send the operator's edits to the controller as they happen, so the controller's configuration is
 * what gets checked. Each show of the form that the program triggers loads the controller again.
 */
#include "app/SoftwareUpdateSection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/HostSettingsFormStyle.h"
#include "app/SymbolIcons.h"

namespace vintrel {

namespace {

namespace style = settings_style;

// Side of the status symbols in both trust rows, passed to SymbolIcons::pixmap.
constexpr int kIconSize = 14;
// Colour of a configured key or identity; the unconfigured symbols take the palette's placeholder
// colour instead, so they follow the theme.
const QColor kConfiguredGreen(40, 170, 80);

// Shown under the message line; its text never changes.
constexpr const char* kFootnote =
    "Installation is available in a production build. The host restarts through the embedded helper and restores "
    "the previous app if the new one does not start.";

QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Not auto-default, so Return in the feed field does not press whichever button last had
    // focus.
    button->setAutoDefault(false);
    // A button that comes and goes keeps its place, so the others never move under the pointer.
    auto policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    return button;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text, so a controller message containing markup characters such as '<' shows literally
    // instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A labelled row whose value is a symbol and a text.
QHBoxLayout* symbolValue(QLabel* icon, QLabel* text) {
    // The row has no parent; QFormLayout::addRow takes it over.
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch(1);
    return row;
}

}  // namespace

SoftwareUpdateSection::SoftwareUpdateSection(MainQueue& mainQueue, const HostSettingsEnvironment& environment,
                                             QWidget* parent)
    : QWidget(parent), controller_(mainQueue, environment, [this] { redraw(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* rows = new QFormLayout;
    feed_ = new QLineEdit(this);
    feed_->setPlaceholderText(QStringLiteral("Update feed URL (HTTPS only)"));
    rows->addRow(QStringLiteral("Update feed URL (HTTPS only)"), feed_);
    channel_ = new QComboBox(this);
    // The item data holds the channel's raw value and the title is only for display; both the
    // activated handler and redraw look items up by that data.
    channel_->addItem(QStringLiteral("Stable"), QStringLiteral("stable"));
    channel_->addItem(QStringLiteral("Beta"), QStringLiteral("beta"));
    rows->addRow(QStringLiteral("Channel"), channel_);
    installedVersion_ = plainLabel(this);
    rows->addRow(QStringLiteral("Installed version"), installedVersion_);
    updateKeyIcon_ = plainLabel(this);
    updateKey_ = plainLabel(this);
    rows->addRow(QStringLiteral("Update key"), symbolValue(updateKeyIcon_, updateKey_));
    installIdentityIcon_ = plainLabel(this);
    installIdentity_ = plainLabel(this);
    rows->addRow(QStringLiteral("Install identity"), symbolValue(installIdentityIcon_, installIdentity_));
    column->addLayout(rows);

    auto* buttons = new QHBoxLayout;
    check_ = plainButton(QStringLiteral("Check for updates"), this);
    download_ = plainButton(QStringLiteral("Download"), this);
    install_ = plainButton(QStringLiteral("Install and restart"), this);
    resume_ = plainButton(QStringLiteral("Resume update and restart"), this);
    progress_ = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into a busy indicator with no amount shown.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    // At most one of the two install buttons shows: they share one place, as wide as the wider.
    auto* installSlot = new QGridLayout;
    installSlot->setContentsMargins(0, 0, 0, 0);
    // Both buttons sit in the same cell, so the slot is as wide as the wider one whichever shows.
    installSlot->addWidget(install_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    installSlot->addWidget(resume_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    buttons->addWidget(check_, 0, Qt::AlignVCenter);
    buttons->addWidget(download_, 0, Qt::AlignVCenter);
    buttons->addLayout(installSlot);
    auto progressPolicy = progress_->sizePolicy();
    // Like the buttons, the indicator keeps its place while hidden, so the row does not shift when
    // an operation starts or ends.
    progressPolicy.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(progressPolicy);
    buttons->addWidget(progress_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the buttons packed to the left.
    buttons->addStretch(1);
    column->addLayout(buttons);
    messageLine_ = style::caption(QString(), this);
    column->addWidget(messageLine_);
    footnote_ = style::caption(QString::fromUtf8(kFootnote), this);
    column->addWidget(footnote_);

    // textEdited fires only on the operator's typing, not on setText, so redraw writing the field
    // does not echo back into the controller. The text is passed on exactly as typed.
    connect(feed_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_.setFeedURL(text.toStdString()); });
    // activated fires only on the operator's choice, not on setCurrentIndex from redraw. An item
    // whose data is not a known raw value leaves the channel unchanged.
    connect(channel_, &QComboBox::activated, this, [this](int index) {
        if (const auto channel = UpdateChannelConfig::channelFromRawValue(channel_->itemData(index).toString().toStdString())) {
            controller_.setChannel(*channel);
        }
    });
    connect(check_, &QPushButton::clicked, this, [this] { controller_.checkForUpdates(); });
    connect(download_, &QPushButton::clicked, this, [this] { controller_.prepareUpdate(); });
    connect(install_, &QPushButton::clicked, this, [this] { controller_.installPreparedUpdate(); });
    connect(resume_, &QPushButton::clicked, this, [this] { controller_.resumePreparedInstallation(); });
    // Called only now that every widget exists, because a change notice from the controller runs
    // redraw, which uses all of them.
    controller_.load();
}

void SoftwareUpdateSection::showEvent(QShowEvent* event) {
    // The base handler runs first, then the reload.
    QWidget::showEvent(event);
    // A window coming back from the task bar is not the form being shown again.
    if (!event->spontaneous()) {
        // Reads the stored configuration and the pending flag again each time the program shows
        // the form.
        controller_.load();
    }
}

void SoftwareUpdateSection::redraw() {
    // The fields follow the configuration when it is loaded; an edit already matches it, and is
    // left alone so the cursor stays where the operator types.
    const auto& config = controller_.channelConfig();
    // Compared as std::string, so a field that already shows the configured URL is not rewritten.
    if (feed_->text().toStdString() != config.feedURL) feed_->setText(QString::fromStdString(config.feedURL));
    const auto channel = UpdateChannelConfig::rawValue(config.channel);
    // findData gives -1 when the raw value matches neither item, and index -1 leaves the picker
    // with no selection.
    channel_->setCurrentIndex(
        channel_->findData(QString::fromUtf8(channel.data(), static_cast<qsizetype>(channel.size()))));

    installedVersion_->setText(QString::fromStdString(controller_.runningVersion()));
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // Without a release key, checks cannot succeed; the row tells the operator so.
    const bool keyed = controller_.hasReleaseKey();
    updateKeyIcon_->setPixmap(keyed ? SymbolIcons::pixmap("checkmark.circle.fill", kIconSize, kConfiguredGreen)
                                    : SymbolIcons::pixmap("key.slash", kIconSize, secondary));
    updateKey_->setText(keyed ? QStringLiteral("Configured") : QStringLiteral("Not provisioned"));
    // Without installation trust, neither Install nor Resume shows (see Controls).
    const bool trusted = controller_.hasInstallationTrust();
    installIdentityIcon_->setPixmap(trusted ? SymbolIcons::pixmap("checkmark.circle.fill", kIconSize, kConfiguredGreen)
                                            : SymbolIcons::pixmap("minus.circle", kIconSize, secondary));
    installIdentity_->setText(trusted ? QStringLiteral("Configured") : QStringLiteral("Not provisioned"));

    // Visibility and enabledness come only from the controller's Controls, so this method decides
    // none of them itself.
    const auto controls = controller_.controls();
    check_->setEnabled(controls.checkEnabled);
    download_->setVisible(controls.download);
    // Download, Install and Resume share one enabled flag; a hidden button still takes it, so it
    // is already right when it appears.
    download_->setEnabled(controls.actionsEnabled);
    install_->setVisible(controls.install);
    install_->setEnabled(controls.actionsEnabled);
    resume_->setVisible(controls.resume);
    resume_->setEnabled(controls.actionsEnabled);
    progress_->setVisible(controls.progress);
    const auto& message = controller_.message();
    // With no message, the line gets an empty text and is hidden, so it takes no height.
    messageLine_->setText(QString::fromStdString(message.value_or("")));
    messageLine_->setVisible(message.has_value());
}

}  // namespace vintrel
