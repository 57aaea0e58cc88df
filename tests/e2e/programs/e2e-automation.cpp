// Linked only into the end-to-end build of the real application: drives its real widgets the way
// an operator would, so a test can run a whole update through the window. It starts with the
// event loop and, through the window's own actions and buttons (mouse clicks on the widgets),
// opens "Host Settings…" and "Advanced settings…", appends the shown "Installed version" to
// $VINTREL_E2E_AUTOMATION_DIR/shown.log, then follows the plan named by $VINTREL_E2E_PLAN:
//   "update" (the default the first time, while there is no "update-started" file there yet):
//     presses "Start host" once the device credential shows, then "Check for updates", "Download"
//     and "Install and restart", saving screenshots of the section before and during the install
//     into $VINTREL_E2E_SCREENSHOTS;
//   "restart" (the default later times): presses "Start host" as soon as it is offered, sees the
//     agent running (its log shows "Agent ready") and quits through "Quit Vintrel";
//   "start": presses "Start host" and, once the agent runs, hides the main window and stays;
//   "start-and-stop": the same, but presses "Stop" before it hides the main window;
//   "idle": only hides the main window and stays;
//   "start-and-quit": the same as "start", then quits through "Quit Vintrel".
// Once a plan has hidden the main window, its showing again (a later launch for the same home
// hands over to this one) is written to automation.log as the step "see the window shown again".
// Every status the main window shows is appended to states.log as it changes, after a line
// "-- launch" for each start of the application. A step that does not
// come within a minute (three for a start, which may wait for an earlier agent's drain) is written
// to automation.log and the program exits 3.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AdvancedHostSettingsView.h"
#include "app/DashboardWindow.h"
#include "app/HostSettingsWindow.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "app/SoftwareUpdateSection.h"

namespace {

namespace fs = std::filesystem;
using namespace vintrel;

fs::path folder(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? fs::path() : fs::path(value);
}

template <typename T>
T* findVisible() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* widget = qobject_cast<T*>(top); widget != nullptr && widget->isVisible()) return widget;
        for (T* child : top->findChildren<T*>()) {
            if (child->isVisible()) return child;
        }
    }
    return nullptr;
}

bool triggerWindowAction(const QString& title) {
    auto* window = findVisible<DashboardWindow>();
    if (window == nullptr) return false;
    for (QAction* action : window->actions()) {
        if (action->text() == title) {
            action->trigger();
            return true;
        }
    }
    return false;
}

bool clickWhenReady(QPushButton* button) {
    if (button == nullptr || !button->isVisible() || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

void append(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// One step: true once it has happened.
struct Step {
    std::string name;
    std::function<bool()> attempt;
    bool waitsForOthers = false;  // waits for another program, as long as the test lets it
};

class Automation {
public:
    Automation() : dir_(folder("VINTREL_E2E_AUTOMATION_DIR")), screenshots_(folder("VINTREL_E2E_SCREENSHOTS")) {}

    void start() {
        if (dir_.empty()) return;
        steps_ = {
            {"open the settings", [] { return triggerWindowAction(QStringLiteral("Host Settings\u2026")); }},
            {"open the advanced settings",
             [] {
                 auto* settings = findVisible<HostSettingsWindow>();
                 return settings != nullptr && clickWhenReady(settings->sheet()->advancedButton());
             }},
            {"read the installed version", [this] { return recordShownVersion(); }},
        };
        append(dir_ / "states.log", "-- launch");
        const char* planned = std::getenv("VINTREL_E2E_PLAN");
        std::string plan = planned != nullptr ? planned : "";
        if (plan.empty()) plan = fs::exists(dir_ / "update-started") ? "restart" : "update";
        if (plan == "update") {
            std::ofstream(dir_ / "update-started") << "";
            addStartSteps();
            addUpdateSteps();
        } else if (plan == "restart") {
            addStartSteps();
            addQuitStep();
        } else {
            if (plan != "idle") addStartSteps();
            if (plan == "start-and-stop") {
                steps_.push_back({"stop the host", [this] {
                                      auto* form = view();
                                      return form != nullptr && clickWhenReady(form->stopButton());
                                  }});
            }
            if (plan == "start-and-quit") {
                addQuitStep();
            } else {
                // Out of sight, the window's closing at the end cannot be what stops the agent: only
                // the way the application ends can.
                steps_.push_back({"hide the main window", [] {
                                      auto* window = findVisible<DashboardWindow>();
                                      if (window != nullptr) window->hide();
                                      return window != nullptr;
                                  }});
                steps_.push_back(
                    {"see the window shown again", [] { return findVisible<DashboardWindow>() != nullptr; }, true});
            }
        }
        deadline_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, [this] { tick(); });
        timer->start(100);
    }

private:
    AdvancedHostSettingsView* view() const { return findVisible<AdvancedHostSettingsView>(); }
    SoftwareUpdateSection* section() const { return view() == nullptr ? nullptr : view()->softwareUpdates(); }

    bool recordShownVersion() const {
        if (section() == nullptr) return false;
        append(dir_ / "shown.log", section()->installedVersionLabel()->text().toStdString());
        return true;
    }

    void screenshot(const std::string& name) const {
        if (screenshots_.empty() || view() == nullptr) return;
        fs::create_directories(screenshots_);
        for (QWidget* parent = section(); parent != nullptr; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
                scroll->ensureWidgetVisible(section());
                break;
            }
        }
        view()->window()->grab().save(QString::fromStdString((screenshots_ / name).string()));
    }

    void addQuitStep() {
        steps_.push_back({"quit", [] { return triggerWindowAction(QStringLiteral("Quit Vintrel")); }});
    }

    void addStartSteps() {
        steps_.push_back({"start the host once paired", [this] {
                              auto* form = view();
                              return form != nullptr && form->credentialLabel()->text() == QStringLiteral("Paired") &&
                                     clickWhenReady(form->startButton());
                          }});
        // Running means the agent has said it is ready, not only that it was started: a quit that
        // comes before it has its signal handling in place ends it by SIGTERM's default action,
        // before it has written its report or could drain.
        steps_.push_back({"see the agent running", [this] {
                              auto* form = view();
                              return form != nullptr && form->stopButton()->isEnabled() && form->errorLabel()->isHidden() &&
                                     form->logView()->toPlainText().contains(QStringLiteral("Agent ready"));
                          }});
    }

    void addUpdateSteps() {
        steps_.push_back({"check for updates", [this] {
                              screenshot("update-section-before-install.png");
                              return section() != nullptr && clickWhenReady(section()->checkButton());
                          }});
        steps_.push_back({"download", [this] { return section() != nullptr && clickWhenReady(section()->downloadButton()); }});
        steps_.push_back({"install and restart", [this] {
                              if (section() == nullptr || !clickWhenReady(section()->installButton())) return false;
                              screenshot("update-section-during-install.png");
                              return true;
                          }});
    }

    void recordStatus() {
        auto* window = findVisible<DashboardWindow>();
        if (window == nullptr) return;
        const auto status = window->statusLabel()->text().toStdString();
        if (status == shownStatus_) return;
        shownStatus_ = status;
        append(dir_ / "states.log", status);
    }

    void tick() {
        recordStatus();
        if (next_ == steps_.size()) return;  // the statuses are still recorded
        if (steps_[next_].attempt()) {
            append(dir_ / "automation.log", "done: " + steps_[next_].name);
            ++next_;
            // A start waits for an earlier agent to drain, as long as the test lets it.
            const bool startNext = next_ < steps_.size() && steps_[next_].name == "start the host once paired";
            deadline_ = std::chrono::steady_clock::now() + std::chrono::minutes(startNext ? 3 : 1);
            return;
        }
        if (!steps_[next_].waitsForOthers && std::chrono::steady_clock::now() > deadline_) {
            std::string state;
            if (auto* form = view()) {
                state = " (error line: " + form->errorLabel()->text().toStdString() +
                        "; update message: " + form->softwareUpdates()->messageLabel()->text().toStdString() + ")";
            }
            append(dir_ / "automation.log", "stuck: " + steps_[next_].name + state);
            std::exit(3);
        }
    }

    fs::path dir_;
    fs::path screenshots_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::string shownStatus_;
    std::chrono::steady_clock::time_point deadline_;
};

void startAutomation() {
    static Automation automation;
    // Once the event loop runs, the application has presented its window.
    QTimer::singleShot(0, [] { automation.start(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startAutomation)
