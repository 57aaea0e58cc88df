/*
 * Shows the settings sheet in a dialog and, on request, opens the advanced settings as a separate
 * window-modal dialog over it. The environment is completed with withDefaults once, and
 * environment_ is passed to both views. The advanced dialog deletes itself on close, and the
 * QPointer members then read null. After that, refresh and supervisorChanged skip the advanced
 * view, and presentAdvanced builds a new one. Token changes from the advanced view are re-emitted
 * by this window.
 */
#include "app/HostSettingsWindow.h"

#include <QVBoxLayout>

#include <utility>

#include "app/AdvancedHostSettingsView.h"
#include "app/ProviderHostSettingsSheetView.h"

namespace vintrel {

namespace {

constexpr int kMinimumWidth = 520;
constexpr int kMinimumHeight = 640;
constexpr int kAdvancedWidth = 680;
constexpr int kAdvancedHeight = 780;

}  // namespace

// sheet_ is built from environment_, which is initialised first because it is declared before
// sheet_. Reordering those members would hand the sheet an unfilled environment.
HostSettingsWindow::HostSettingsWindow(MainQueue& mainQueue, HostSettingsEnvironment environment, QWidget* parent)
    : QDialog(parent),
      mainQueue_(mainQueue),
      environment_(HostSettingsEnvironment::withDefaults(std::move(environment))),
      sheet_(new ProviderHostSettingsSheetView(mainQueue, environment_, this)) {
    setWindowTitle(QString::fromUtf8(ProviderHostSettingsSheetView::kTitle));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    // With zero margins the sheet fills the whole dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet_);
    connect(sheet_, &ProviderHostSettingsSheetView::closeRequested, this, &QDialog::close);
    connect(sheet_, &ProviderHostSettingsSheetView::advancedRequested, this, &HostSettingsWindow::presentAdvanced);
}

void HostSettingsWindow::present() {
    // Messages are cleared only when the window was hidden, so presenting an already open window
    // keeps them.
    if (!isVisible()) {
        sheet_->clearMessages();
    }
    show();
    raise();
    activateWindow();
}

void HostSettingsWindow::presentAdvanced() {
    // A second request raises the open dialog instead of building another.
    if (advancedDialog_) {
        advancedDialog_->raise();
        return;
    }
    // A fresh form each time: the pairing code and message do not outlive it.
    auto* dialog = new QDialog(this);
    // Deleting the dialog on close is what resets advancedDialog_ and advanced_ to null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Advanced settings"));
    // Window modality blocks input to this window only, not to the rest of the application.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedSize(kAdvancedWidth, kAdvancedHeight);
    auto* layout = new QVBoxLayout(dialog);
    advanced_ = new AdvancedHostSettingsView(mainQueue_, environment_, dialog);
    layout->addWidget(advanced_);
    connect(advanced_, &AdvancedHostSettingsView::deviceTokenChanged, this, &HostSettingsWindow::deviceTokenChanged);
    // Whatever the advanced form changed shows on the sheet once it closes.
    connect(dialog, &QDialog::finished, sheet_, &ProviderHostSettingsSheetView::refresh);
    advancedDialog_ = dialog;
    dialog->show();
}

void HostSettingsWindow::refresh() {
    sheet_->refresh();
    // advanced_ is null once the advanced dialog has closed and been deleted.
    if (advanced_) {
        advanced_->refresh();
    }
}

void HostSettingsWindow::supervisorChanged() {
    if (advanced_) {
        advanced_->supervisorChanged();
    }
}

}  // namespace vintrel
