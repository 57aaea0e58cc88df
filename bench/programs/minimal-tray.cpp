// The yardstick for the host's idle footprint: the smallest Qt Widgets tray program, with an icon in
// the system tray and a context menu of two actions, idling in the event loop. bench/idle-footprint.sh
// measures it next to VintrelHost in the same run.
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// A filled circle, drawn here so the program needs no image plugin or icon theme.
QIcon circleIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 230, 230));
    painter.drawEllipse(4, 4, 24, 24);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Minimal Tray"));
    // Like any tray program, it keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.addAction(QStringLiteral("About"));
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("Quit"));
    QObject::connect(quit, &QAction::triggered, &application, &QApplication::quit);

    QSystemTrayIcon tray(circleIcon());
    tray.setToolTip(QStringLiteral("Minimal Tray"));
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
