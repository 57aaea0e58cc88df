#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/BackgroundJobs.h"
#include "app/ErrorText.h"
#include "app/QtMainQueue.h"
#include "app/SoftwareUpdateServices.h"
#include "app/StartUpFailureNotice.h"
#include "app/TerminationSignals.h"
#include "app/UpdateLaunchModes.h"
#include "app/VintrelHostApp.h"
#include "core/platform/HostInstance.h"

namespace {

// Says why the host does not run on standard error and, launched where there is a display (as from
// the desktop, where standard error goes unseen), in a dialog; its exit status.
int showStartUpFailure(const vintrel::StartUpFailureNotice& notice, int argc, char** argv) {
    std::fprintf(stderr, "%s\n", notice.standardErrorLine().c_str());
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        QApplication application(argc, argv);
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(notice.title),
                        QString::fromStdString(notice.text), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return notice.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // Two malloc arenas suffice for a tray program's few threads; each further arena keeps its own
    // written pages for the life of the process.
    mallopt(M_ARENA_MAX, 2);
    // The update launch modes answer before any toolkit object exists (no display needed).
    if (const auto status = vintrel::runUpdateLaunchModes(argc, argv)) {
        return *status;
    }

    // One host per home, taken before anything reads the agent's record: a later launch shows the
    // running host and ends, so it never signals that host's agent nor starts one beside it.
    std::unique_ptr<vintrel::HostInstance> instance;
    try {
        auto claim = vintrel::HostInstance::claim(vintrel::HostInstance::defaultPlaces());
        if (claim.outcome == vintrel::HostInstance::Outcome::handedOver) return 0;
        if (const auto notice = vintrel::StartUpFailureNotice::forClaim(claim.outcome, claim.foreignUser)) {
            return showStartUpFailure(*notice, argc, argv);
        }
        instance = std::move(claim.instance);
    } catch (const std::exception& error) {
        return showStartUpFailure(vintrel::StartUpFailureNotice::forUnusableDataFolder(vintrel::errorText(error)),
                                  argc, argv);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vintrel Host"));
    QApplication::setOrganizationDomain(QStringLiteral("vintrel.com"));
    // A tray application keeps running with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Logout, a hang-up and Ctrl-C end the application as "Quit Vintrel" does (the agent is asked
    // to drain), so clean-up at exit runs too. Caught from here on; acted on once the loop runs.
    vintrel::TerminationSignals terminationSignals;

    int status = 0;
    {
        vintrel::QtMainQueue mainQueue;
        // What stopped or finished updates left (extraction folders, moved-aside bundles,
        // downloads) goes at each start. The sweep waits for the transaction lock, which a running
        // update helper may hold, so it is a background job: nothing waits for it, and it counts
        // among the jobs that quitting abandons.
        vintrel::BackgroundJobs startUpJobs(mainQueue);
        startUpJobs.run([] {
            try {
                vintrel::SoftwareUpdateServices::sweepRunningInstallation();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Vintrel Host: update leftovers: %s\n", vintrel::errorText(error).c_str());
            }
        });
        vintrel::VintrelHostApp host(mainQueue, {});
        QObject::connect(&terminationSignals, &vintrel::TerminationSignals::terminationRequested, &host,
                         &vintrel::VintrelHostApp::quit);
        std::unique_ptr<QSocketNotifier> laterLaunches;
        if (instance->listeningSocket() >= 0) {
            laterLaunches = std::make_unique<QSocketNotifier>(instance->listeningSocket(), QSocketNotifier::Read);
            QObject::connect(laterLaunches.get(), &QSocketNotifier::activated, &host,
                             [&] { instance->answerShowRequests([&] { host.openNativePanel(); }); });
        }
        host.present();
        status = QApplication::exec();
    }
    // Quitting never waits for a network call or the probe. A job still blocked in one may use
    // what the process's global clean-up takes down, so the process ends here without that
    // clean-up; its results were already shut out when the application went.
    if (vintrel::BackgroundJobs::runningJobs() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
