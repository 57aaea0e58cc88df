#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/SoftwareUpdateServices.h"
#include "core/update/NativeUpdateInstallPaths.h"

namespace vintrel {
namespace {

// Records the close events a window receives.
class WatchedWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closes;
        QWidget::closeEvent(event);
    }
};

// The hand-over ends the event loop without closing any window: closing the main window is the
// operator's quit, which would stop the agent the helper must leave running.
TEST(SoftwareUpdateServices, EndingTheApplicationLeavesTheLoopWithoutClosingAWindow) {
    SoftwareUpdateServices given;
    given.checker = std::make_shared<const SignedUpdateChecker>(nullptr, nullptr, std::nullopt);
    const auto services = SoftwareUpdateServices::withDefaults(given);
    WatchedWindow window;
    window.show();
    QTimer::singleShot(0, [&] { services.terminateApplication(); });
    // A stand-in for a hand-over that never comes, so a broken ending fails instead of hanging.
    QTimer::singleShot(10000, [&] { QCoreApplication::exit(7); });
    const int status = QCoreApplication::exec();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(window.isVisible());
}

TEST(SoftwareUpdateServices, TheJournalAndHelperLiveWhereTheHelperLooks) {
    SoftwareUpdateServices services;
    services.stateDirectory = "/state";
    services.bundleDirectory = "/Applications/VintrelHost.app";
    EXPECT_EQ(services.journalPath(), NativeUpdateInstallPaths::journalURL("/state"));
    EXPECT_EQ(services.helperPath(), NativeUpdateInstallPaths::helperURL("/Applications/VintrelHost.app"));
}

}  // namespace
}  // namespace vintrel
