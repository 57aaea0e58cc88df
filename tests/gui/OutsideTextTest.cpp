/*
 * Checks that text from outside the application reaches the screen literally. Each case builds one
 * widget showing a string with HTML markup, and expectLiteral requires that at least one label
 * shows it and that every such label uses plain text format. The cases cover the dashboard's
 * earnings and error line, the panel's failure row, the benchmark card and both settings views,
 * which read the text through the fixture's error binding.
 */
#include <QLabel>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/AdvancedHostSettingsView.h"
#include "app/DashboardWindow.h"
#include "app/HostBenchmarkCardView.h"
#include "app/HostPanelWidget.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "HostSettingsFixture.h"

namespace vintrel {
namespace {

// Text from the control plane, the agent or an error, with markup that a rich-text label would
// interpret (and, for the image, load from the disk).
const std::string kMarkup = "<b>Acme</b><img src=\"/etc/hostname\">";

// Every label of the view that shows the markup shows it literally.
void expectLiteral(const QWidget& view) {
    // Counting matches makes a case fail when no label shows the text at all, instead of passing
    // with nothing checked.
    int showing = 0;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        // Only labels holding the whole markup string are checked; other labels may use any
        // format.
        if (!label->text().contains(QString::fromStdString(kMarkup))) continue;
        ++showing;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_GT(showing, 0) << "no label shows the text";
}

TEST(OutsideText, EveryLabelShowingOutsideTextIsPlainText) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    test::HostSettingsFixture f;
    // Set before any view exists, so both settings views read it through the error binding when
    // refreshed.
    f.errorMessage = kMarkup;
    const std::vector<Case> cases = {
        {"organisation name", [] {
             auto window = std::make_unique<DashboardWindow>();
             window->setEarnings({EarningsBlockModel::Kind::figure, "$1.00", kMarkup});
             return window;
         }},
        {"earnings error", [] {
             auto window = std::make_unique<DashboardWindow>();
             window->setEarnings({EarningsBlockModel::Kind::message, kMarkup, ""});
             return window;
         }},
        {"dashboard error line", [] {
             auto window = std::make_unique<DashboardWindow>();
             window->setErrorMessage(kMarkup);
             return window;
         }},
        {"panel failure row", [] {
             auto panel = std::make_unique<HostPanelWidget>();
             PanelModel model;
             model.statusLine = "Failed";
             model.failureRow = kMarkup;
             panel->setModel(model);
             return panel;
         }},
        {"benchmark label and detail", [] {
             auto card = std::make_unique<HostBenchmarkCardView>();
             BenchmarkCardModel model;
             model.summary = "1 test";
             // The markup fills two of the row's fields, and the row is also listed as failed so
             // it is shown among the failures.
             model.rows = {{"t1", kMarkup, "Failed", kMarkup, "xmark.circle.fill", {}}};
             model.failedRows = model.rows;
             card->setModel(model);
             return card;
         }},
        {"settings error line", [&f] {
             auto view = std::make_unique<ProviderHostSettingsSheetView>(f.queue, f.environment());
             // refresh makes the view read the error binding and fill its error line.
             view->refresh();
             return view;
         }},
        {"advanced settings error line", [&f] {
             auto view = std::make_unique<AdvancedHostSettingsView>(f.queue, f.environment());
             view->refresh();
             return view;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each widget is built fresh for its case and destroyed at the end of that iteration.
        const auto view = c.make();
        expectLiteral(*view);
    }
}

}  // namespace
}  // namespace vintrel
