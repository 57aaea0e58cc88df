/*
 * Mirrors the panel's model into a tray icon and its context menu. setModel updates the icon and
 * the disabled information rows. The menu's actions emit the panel's own signals, so the
 * application handles only those. Activating the icon toggles the panel. The tray icon is a child
 * of the controller, while the menu has no parent and is deleted in the destructor.
 */
#include "app/TrayController.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/HostPanelWidget.h"
#include "app/SymbolIcons.h"

namespace vintrel {

TrayController::TrayController(HostPanelWidget& panel, QObject* parent)
    : QObject(parent), panel_(panel), icon_(new QSystemTrayIcon(this)), menu_(new QMenu) {
    // The tray item's title; the state shows in its symbol and the panel.
    icon_->setToolTip(QStringLiteral("Vintrel"));

    status_ = menu_->addAction(QString());
    // The information rows are disabled: they show text and an icon but cannot be chosen.
    status_->setEnabled(false);
    thermal_ = menu_->addAction(QString());
    thermal_->setEnabled(false);
    failure_ = menu_->addAction(QString());
    failure_->setEnabled(false);
    menu_->addSeparator();
    primary_ = menu_->addAction(QString());
    menu_->addSeparator();
    QAction* browser = menu_->addAction(QStringLiteral("Open Browser Control"));
    QAction* native = menu_->addAction(QStringLiteral("Open Native Panel"));
    QAction* settings = menu_->addAction(QStringLiteral("Host Settings\u2026"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Vintrel"));
    icon_->setContextMenu(menu_);

    // The menu's actions are the panel's: both lead to the same signals.
    connect(primary_, &QAction::triggered, &panel_, [this] { emit panel_.primaryTriggered(model_.primaryAction); });
    connect(browser, &QAction::triggered, &panel_, &HostPanelWidget::openBrowserControlTriggered);
    connect(native, &QAction::triggered, &panel_, &HostPanelWidget::openNativePanelTriggered);
    connect(settings, &QAction::triggered, &panel_, &HostPanelWidget::openSettingsTriggered);
    connect(quit, &QAction::triggered, &panel_, &HostPanelWidget::quitTriggered);

    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a click or a double click opens the panel; a context click is left to the menu and
        // other reasons are ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            openPanel();
        }
    });
    // Fills the menu from the panel's current model before the first update arrives.
    setModel(panel_.model());
}

TrayController::~TrayController() { delete menu_; }

bool TrayController::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayController::show() { icon_->show(); }

void TrayController::setModel(const PanelModel& model) {
    // The symbols are rendered from SVG: only a new symbol is worth rendering.
    const bool symbolChanged = !symbolShown_ || model.statusSymbol != model_.statusSymbol;
    model_ = model;
    symbolShown_ = true;
    if (symbolChanged) {
        // The panel may be light or dark and Qt cannot tell which: a light symbol with a dark
        // outline reads on both.
        icon_->setIcon(SymbolIcons::outlinedIcon(model.statusSymbol, QColor(235, 235, 235), QColor(30, 30, 30)));
        // The status row in the menu carries the same symbol in a neutral grey, without an
        // outline.
        status_->setIcon(SymbolIcons::icon(model.statusSymbol, QColor(128, 128, 128)));
    }
    status_->setText(QString::fromStdString(model.statusLine));
    thermal_->setVisible(model.thermalRow.has_value());
    if (model.thermalRow) {
        thermal_->setText(QString::fromStdString(model.thermalRow->label));
        thermal_->setIcon(SymbolIcons::icon(model.thermalRow->symbol,
                                            model.thermalRow->severe ? QColor(255, 59, 48) : QColor(255, 149, 0)));
    }
    failure_->setVisible(model.failureRow.has_value());
    // An absent failure row also clears its text, so hidden rows hold nothing stale.
    failure_->setText(QString::fromStdString(model.failureRow.value_or("")));
    primary_->setText(QString::fromStdString(model.primaryTitle));
    primary_->setEnabled(model.primaryEnabled);
}

void TrayController::openPanel() {
    // A second activation while the panel is open closes it.
    if (panel_.isVisible()) {
        panel_.hide();
        return;
    }
    const QRect where = icon_->geometry();
    // The panel is placed at the bottom centre of the icon; where the platform reports no valid
    // geometry, it opens at the cursor.
    panel_.popUpAt(where.isValid() ? QPoint(where.center().x(), where.bottom()) : QCursor::pos());
}

}  // namespace vintrel
