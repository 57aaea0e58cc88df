#include <QApplication>

#include "app/UpdateLaunchModes.h"
#include "app/VintrelHostApp.h"

int main(int argc, char** argv) {
    // The update launch modes answer before any toolkit object exists (no display needed).
    if (const auto status = vintrel::runUpdateLaunchModes(argc, argv)) {
        return *status;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vintrel Host"));
    QApplication::setOrganizationDomain(QStringLiteral("vintrel.com"));
    // A tray application keeps running with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);

    vintrel::VintrelHostApp host;
    host.start();
    return QApplication::exec();
}
