#include "app/SoftwareUpdateSection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/ErrorText.h"
#include "app/HostSettingsFormStyle.h"
#include "app/SymbolIcons.h"
#include "core/platform/Error.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallerTypes.h"
#include "core/update/UpdateChannelConfigStore.h"

namespace vintrel {

namespace {

namespace style = settings_style;

constexpr int kIconSize = 14;
const QColor kConfiguredGreen(40, 170, 80);

constexpr const char* kInstallingMessage = "Validating the release app and preparing a recoverable restart\u2026";
constexpr const char* kResumingMessage = "Resuming the recoverable update transaction\u2026";
constexpr const char* kFootnote =
    "Installation is available in a production build. The host restarts through the embedded helper and restores "
    "the previous app if the new one does not start.";

// The user-defaults key holding the transaction identifier of the last failed update reported.
constexpr const char* kReportedRollbackKey = "softwareUpdateReportedRollback";

QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    // A button that comes and goes keeps its place, so the others never move under the pointer.
    auto policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    return button;
}

// The newest archived transaction of the state directory's history when it was rolled back: the
// journal as archived. Nothing when the newest one committed or none can be read.
std::optional<NativeUpdateInstallJournal> newestRolledBackTransaction(const std::filesystem::path& stateDirectory) {
    std::optional<NativeUpdateInstallJournal> newest;
    std::error_code error;
    std::filesystem::directory_iterator walk(stateDirectory / "history", error);
    for (const std::filesystem::directory_iterator end; !error && walk != end; walk.increment(error)) {
        const auto name = walk->path().filename().string();
        if (!name.ends_with(".json") || name.starts_with(".")) continue;
        try {
            auto journal = NativeUpdateInstallJournal::read(walk->path());
            if (!newest || journal.createdAtUnixSeconds > newest->createdAtUnixSeconds) newest = std::move(journal);
        } catch (const std::exception&) {
            // An archive that cannot be read tells the operator nothing.
        }
    }
    if (!newest || newest->phase != NativeUpdateInstallPhase::rolledBack) return std::nullopt;
    return newest;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A labelled row whose value is a symbol and a text.
QHBoxLayout* symbolValue(QLabel* icon, QLabel* text) {
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch(1);
    return row;
}

std::string outcomeMessage(const UpdateCheckOutcome& outcome) {
    switch (outcome.kind()) {
        case UpdateCheckOutcome::Kind::upToDate:
            return "Up to date at version " + outcome.currentVersion() + ".";
        case UpdateCheckOutcome::Kind::verifiedUpdateAvailable:
            return "Version " + outcome.manifest()->version + " is available to download.";
        case UpdateCheckOutcome::Kind::updateRequiresNewerSystem:
            return "Version " + outcome.manifest()->version + " requires Linux " +
                   outcome.manifest()->minimumSystemVersion.value_or("newer") + " or later; this computer is " +
                   outcome.currentSystemVersion() + ".";
    }
    return {};
}

std::string downloadedMessage(const PreparedUpdateArtifact& artifact, bool installable) {
    const std::string downloaded =
        "Version " + artifact.manifest.version + " downloaded (" + std::to_string(artifact.byteCount) + " bytes). ";
    if (installable) {
        return downloaded + "It is ready to install.";
    }
    return downloaded + "This development build cannot install it. Staged at " + artifact.localURL.string() + ".";
}

}  // namespace

SoftwareUpdateSection::SoftwareUpdateSection(MainQueue& mainQueue, const HostSettingsEnvironment& environment,
                                             QWidget* parent)
    : QWidget(parent),
      mainQueue_(mainQueue),
      environment_(environment),
      services_(SoftwareUpdateServices::withDefaults(environment.softwareUpdates)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* rows = new QFormLayout;
    feed_ = new QLineEdit(this);
    feed_->setPlaceholderText(QStringLiteral("Update feed URL (HTTPS only)"));
    rows->addRow(QStringLiteral("Update feed URL (HTTPS only)"), feed_);
    channel_ = new QComboBox(this);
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
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    // At most one of the two install buttons shows: they share one place, as wide as the wider.
    auto* installSlot = new QGridLayout;
    installSlot->setContentsMargins(0, 0, 0, 0);
    installSlot->addWidget(install_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    installSlot->addWidget(resume_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    buttons->addWidget(check_, 0, Qt::AlignVCenter);
    buttons->addWidget(download_, 0, Qt::AlignVCenter);
    buttons->addLayout(installSlot);
    auto progressPolicy = progress_->sizePolicy();
    progressPolicy.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(progressPolicy);
    buttons->addWidget(progress_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    messageLine_ = style::caption(QString(), this);
    column->addWidget(messageLine_);
    footnote_ = style::caption(QString::fromUtf8(kFootnote), this);
    column->addWidget(footnote_);

    connect(feed_, &QLineEdit::textEdited, this,
            [this](const QString& text) { channelConfig_.feedURL = text.toStdString(); });
    connect(channel_, &QComboBox::activated, this, [this](int index) {
        if (const auto channel = UpdateChannelConfig::channelFromRawValue(channel_->itemData(index).toString().toStdString())) {
            channelConfig_.channel = *channel;
        }
    });
    connect(check_, &QPushButton::clicked, this, &SoftwareUpdateSection::checkForUpdates);
    connect(download_, &QPushButton::clicked, this, &SoftwareUpdateSection::prepareUpdate);
    connect(install_, &QPushButton::clicked, this, &SoftwareUpdateSection::installPreparedUpdate);
    connect(resume_, &QPushButton::clicked, this, &SoftwareUpdateSection::resumePreparedInstallation);
    load();
}

void SoftwareUpdateSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window coming back from the task bar is not the form being shown again.
    if (!event->spontaneous()) {
        load();
    }
}

void SoftwareUpdateSection::load() {
    auto config = UpdateChannelConfigStore().load(*environment_.userDefaults);
    config.currentVersion = environment_.runningAppVersion();
    setChannelConfig(config);
    pendingTransaction_ = journalExists();
    reportRolledBackUpdate();
    redraw();
}

void SoftwareUpdateSection::reportRolledBackUpdate() {
    if (inProgress_) return;
    const auto failed = newestRolledBackTransaction(services_.stateDirectory);
    if (!failed) return;
    const auto& defaults = *environment_.userDefaults;
    const Bytes identifier(failed->transactionID.begin(), failed->transactionID.end());
    if (defaults.data(kReportedRollbackKey) == identifier) return;
    environment_.userDefaults->setData(kReportedRollbackKey, identifier);
    message_ = "Version " + failed->targetVersion + " could not be installed: " +
               failed->lastError.value_or("the update was rolled back.");
}

void SoftwareUpdateSection::setChannelConfig(const UpdateChannelConfig& config) {
    channelConfig_ = config;
    feed_->setText(QString::fromStdString(config.feedURL));
    channel_->setCurrentIndex(
        channel_->findData(QString::fromUtf8(UpdateChannelConfig::rawValue(config.channel).data(),
                                             static_cast<qsizetype>(UpdateChannelConfig::rawValue(config.channel).size()))));
}

UpdateChannelConfig SoftwareUpdateSection::checkerConfig() const {
    auto config = channelConfig_;
    config.currentVersion = environment_.runningAppVersion();
    return config;
}

bool SoftwareUpdateSection::journalExists() const {
    // Anything at the path counts, a dangling link included; its content is the helper's business.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(services_.journalPath(), error));
}

void SoftwareUpdateSection::begin(std::optional<std::string> message) {
    inProgress_ = true;
    message_ = std::move(message);
    redraw();
}

void SoftwareUpdateSection::finish(std::optional<std::string> message) {
    message_ = std::move(message);
    inProgress_ = false;
    redraw();
}

template <typename Result, typename Work, typename Done>
void SoftwareUpdateSection::offMainThread(Work work, Done done) {
    QPointer<SoftwareUpdateSection> section(this);
    auto& queue = mainQueue_;
    environment_.runInBackground([&queue, section, work = std::move(work), done = std::move(done)] {
        std::optional<Result> result;
        std::string failure;
        try {
            result = work();
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        queue.post([section, result, failure, done] {
            if (section) {
                done(*section, result, failure);
            }
        });
    });
}

void SoftwareUpdateSection::checkForUpdates() {
    if (inProgress_) {
        return;
    }
    verifiedUpdateAvailable_ = false;
    begin(std::nullopt);
    offMainThread<UpdateCheckOutcome>(
        [checker = services_.checker, config = checkerConfig()] { return checker->checkForUpdates(config); },
        [](SoftwareUpdateSection& section, const std::optional<UpdateCheckOutcome>& outcome, const std::string& failure) {
            if (outcome && outcome->kind() == UpdateCheckOutcome::Kind::verifiedUpdateAvailable) {
                section.verifiedUpdateAvailable_ = true;
            }
            section.finish(outcome ? outcomeMessage(*outcome) : failure);
        });
}

void SoftwareUpdateSection::prepareUpdate() {
    if (inProgress_) {
        return;
    }
    begin(std::nullopt);
    offMainThread<PreparedUpdateArtifact>(
        [checker = services_.checker, config = checkerConfig()] { return checker->prepareUpdate(config); },
        [](SoftwareUpdateSection& section, const std::optional<PreparedUpdateArtifact>& artifact,
           const std::string& failure) {
            if (!artifact) {
                section.finish(failure);
                return;
            }
            section.preparedUpdate_ = artifact;
            section.finish(downloadedMessage(*artifact, section.services_.installer->hasConfiguredInstallationTrust()));
        });
}

void SoftwareUpdateSection::installPreparedUpdate() {
    if (!preparedUpdate_ || inProgress_) {
        return;
    }
    begin(std::string(kInstallingMessage));
    // Verifying, extracting and copying a release takes seconds: it runs on a worker so the window
    // keeps answering. The hand-over happens on the main thread once the journal is written, also
    // when the form was closed meanwhile, since the operator asked for the restart.
    QPointer<SoftwareUpdateSection> section(this);
    auto& queue = mainQueue_;
    environment_.runInBackground([&queue, section, services = services_, artifact = *preparedUpdate_] {
        std::optional<std::string> failure;
        try {
            services.installer->stage(artifact, services.bundleDirectory, services.stateDirectory, std::nullopt);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        queue.post([section, services, failure] {
            if (!failure) {
                if (section) {
                    section->pendingTransaction_ = true;
                }
                try {
                    launchUpdateHelper(services);
                    // Ends as Quit does: the agent is asked to drain, and finishes its work on its
                    // own while the helper swaps the bundle; the relaunched host shows it draining.
                    services.terminateApplication();
                    return;
                } catch (const std::exception& error) {
                    if (section) {
                        section->installFailed(errorText(error));
                    }
                    return;
                }
            }
            if (section) {
                section->installFailed(*failure);
            }
        });
    });
}

void SoftwareUpdateSection::installFailed(const std::string& message) {
    pendingTransaction_ = journalExists();
    finish(message);
}

void SoftwareUpdateSection::resumePreparedInstallation() {
    if (inProgress_) {
        return;
    }
    begin(std::string(kResumingMessage));
    try {
        launchUpdateHelper(services_);
    } catch (const std::exception& error) {
        finish(errorText(error));
        return;
    }
    services_.terminateApplication();
}

void SoftwareUpdateSection::launchUpdateHelper(const SoftwareUpdateServices& services) {
    const auto helper = services.helperPath();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(helper, error);
    if (error) {
        throw SystemError("errno", error.value(), helper.string() + ": " + error.message());
    }
    if (status.type() == std::filesystem::file_type::not_found) {
        throw SystemError::fromErrno(ENOENT, helper.string());
    }
    const bool regular = status.type() == std::filesystem::file_type::regular;
    const bool executable = ::faccessat(AT_FDCWD, helper.c_str(), X_OK, AT_EACCESS) == 0;
    if (!regular || !executable) {
        throw NativeUpdateInstallerError(NativeUpdateInstallerError::Code::invalidApplicationMetadata);
    }
    services.startProgram(helper, {"--parent-pid", std::to_string(services.processId())});
}

void SoftwareUpdateSection::redraw() {
    installedVersion_->setText(QString::fromStdString(environment_.runningAppVersion()));
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const bool keyed = services_.checker->hasConfiguredTrustAnchor();
    updateKeyIcon_->setPixmap(keyed ? SymbolIcons::pixmap("checkmark.circle.fill", kIconSize, kConfiguredGreen)
                                    : SymbolIcons::pixmap("key.slash", kIconSize, secondary));
    updateKey_->setText(keyed ? QStringLiteral("Configured") : QStringLiteral("Not provisioned"));
    const bool trusted = services_.installer->hasConfiguredInstallationTrust();
    installIdentityIcon_->setPixmap(trusted ? SymbolIcons::pixmap("checkmark.circle.fill", kIconSize, kConfiguredGreen)
                                            : SymbolIcons::pixmap("minus.circle", kIconSize, secondary));
    installIdentity_->setText(trusted ? QStringLiteral("Configured") : QStringLiteral("Not provisioned"));

    check_->setEnabled(!inProgress_);
    download_->setVisible(verifiedUpdateAvailable_);
    download_->setEnabled(!inProgress_);
    install_->setVisible(trusted && preparedUpdate_.has_value());
    install_->setEnabled(!inProgress_);
    resume_->setVisible(trusted && !preparedUpdate_ && pendingTransaction_);
    resume_->setEnabled(!inProgress_);
    progress_->setVisible(inProgress_);
    messageLine_->setText(QString::fromStdString(message_.value_or("")));
    messageLine_->setVisible(message_.has_value());
}

}  // namespace vintrel
