#pragma once

#include <QObject>

#include "app/HostStatusPresentation.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vintrel {

class HostPanelWidget;

// The tray icon "Vintrel": its symbol follows the host's state, activating it opens the panel,
// and its context menu offers the panel's actions.
class TrayController : public QObject {
    Q_OBJECT

public:
    TrayController(HostPanelWidget& panel, QObject* parent = nullptr);
    ~TrayController() override;

    // Whether the desktop has a tray to show the icon in (not under a bare X server or offscreen).
    static bool available();

    void show();
    void setModel(const PanelModel& model);

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* icon() const { return icon_; }

private:
    void openPanel();

    HostPanelWidget& panel_;
    QSystemTrayIcon* icon_;
    QMenu* menu_;
    QAction* status_;
    QAction* thermal_;
    QAction* failure_;
    QAction* primary_;
    PanelModel model_;
    // Whether the icons show model_'s symbol yet.
    bool symbolShown_ = false;
};

}  // namespace vintrel
