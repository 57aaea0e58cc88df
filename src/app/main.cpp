#include <QApplication>

#include "app/QtMainQueue.h"
#include "app/TerminationSignals.h"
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

    // Logout and Ctrl-C end the event loop like a normal quit, so clean-up at exit runs.
    vintrel::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &vintrel::TerminationSignals::terminationRequested, &application,
                     &QApplication::quit);

    vintrel::QtMainQueue mainQueue;
    vintrel::VintrelHostApp host(mainQueue, {});
    host.present();
    return QApplication::exec();
}
