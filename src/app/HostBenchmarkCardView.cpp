/*
 * Builds the dashboard's benchmark card and keeps it in step with a BenchmarkCardModel. The
 * constructor lays out a fixed column: heading, an indeterminate progress bar beside the summary,
 * the caption, the failed rows, a disclosure button over a scroll area of all rows, the two re-run
 * buttons and a hint. setModel pushes each model field into those widgets, but it rebuilds the row
 * widgets only when the row lists change. fillRows replaces a list's rows and its "more" line.
 * fitAllResultsHeight then pins the scroll area's height. Both buttons read the stored model_ when
 * clicked, so the IDs they emit follow the latest setModel.
 */
#include "app/HostBenchmarkCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DashboardStyle.h"
#include "app/SymbolIcons.h"

namespace vintrel {

namespace style = dashboard_style;

namespace {

// One test row: the status symbol in an 18-pixel column, the label and under it the detail.
class HostBenchmarkRowView : public QWidget {
public:
    // The object name carries the row's id, so each row can be found by it among its siblings.
    HostBenchmarkRowView(const BenchmarkRowModel& row, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("benchmarkRow_") + QString::fromStdString(row.id));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->setAlignment(Qt::AlignTop);

        auto* symbol = new QLabel(this);
        symbol->setTextFormat(Qt::PlainText);
        symbol->setFixedWidth(18);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The 14-pixel symbol is drawn at this widget's pixel ratio and tinted with the row's
        // colour. The 18-pixel fixed width keeps the labels of every row aligned whatever the
        // symbol's shape.
        symbol->setPixmap(SymbolIcons::pixmap(row.symbol, 14, style::color(row.color), devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label = new QLabel(QString::fromStdString(row.label), this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(style::font(12, QFont::Medium));
        label->setStyleSheet(QStringLiteral("color: white;"));
        auto* detail = new QLabel(QString::fromStdString(row.detail), this);
        detail->setTextFormat(Qt::PlainText);
        detail->setFont(style::caption());
        detail->setWordWrap(true);
        detail->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.55))));
        texts->addWidget(label);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);

        // The whole row gets one accessible name from the model, rather than three separate
        // labels.
        setAccessibleName(QString::fromStdString(row.accessibleText()));
    }
};

// The line under a list that counts the rows not drawn.
QLabel* moreLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style::caption());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.45))));
    // The label starts hidden; fillRows shows it only when rows were cut off.
    label->setVisible(false);
    return label;
}

}  // namespace

HostBenchmarkCardView::HostBenchmarkCardView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("benchmarkCard"));
    setStyleSheet(QStringLiteral("#benchmarkCard { background: %1; border-radius: 18px; }")
                      .arg(style::css(style::white(0.05))));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("BENCHMARK"), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(style::font(11, QFont::DemiBold, 2));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.40))));
    column->addWidget(heading);

    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(8);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);  // indeterminate
    spinner_->setFixedSize(28, 8);
    spinner_->setTextVisible(false);
    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(style::font(15, QFont::DemiBold));
    summary_->setStyleSheet(QStringLiteral("color: white;"));
    summary_->setWordWrap(true);
    summaryRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    summaryRow->addWidget(summary_, 1);
    column->addLayout(summaryRow);

    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setFont(style::caption());
    caption_->setWordWrap(true);
    caption_->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.50))));
    column->addWidget(caption_);

    failedArea_ = new QWidget(this);
    failedLayout_ = new QVBoxLayout(failedArea_);
    failedLayout_->setContentsMargins(0, 0, 0, 0);
    failedLayout_->setSpacing(8);
    column->addWidget(failedArea_);
    // The label is parented here but not yet in the layout; fillRows appends it after the rows on
    // each fill.
    failedMore_ = moreLabel(failedArea_);

    disclosure_ = new QToolButton(this);
    disclosure_->setText(QStringLiteral("All test results"));
    disclosure_->setCheckable(true);
    disclosure_->setChecked(false);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setAutoRaise(true);
    disclosure_->setFont(style::caption(QFont::DemiBold));
    disclosure_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(style::css(style::white(0.70))));
    column->addWidget(disclosure_);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }") +
                           style::thinScrollBarCss());
    // allArea_ is created without a parent; setWidget below hands it to the scroll area, which
    // then owns it.
    allArea_ = new QWidget;
    allLayout_ = new QVBoxLayout(allArea_);
    allLayout_->setContentsMargins(0, 6, 0, 0);
    allLayout_->setSpacing(8);
    allMore_ = moreLabel(allArea_);
    scroll_->setWidget(allArea_);
    // The list stays closed until the disclosure is checked; the toggled handler flips both the
    // arrow and this visibility.
    scroll_->setVisible(false);
    column->addWidget(scroll_);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        scroll_->setVisible(open);
    });

    buttonRow_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    rerunFailed_ = new QPushButton(QStringLiteral("Re-run failed tests"), buttonRow_);
    rerunFailed_->setDefault(true);  // the prominent one
    runAgain_ = new QPushButton(QStringLiteral("Run benchmark again"), buttonRow_);
    // Small bordered buttons that read on the dark card; the prominent one is filled.
    const QString bordered = QStringLiteral(
        "QPushButton { color: white; background: %1; border: 1px solid %2; border-radius: 6px; padding: 3px 10px; }"
        "QPushButton:pressed { background: %2; }"
        "QPushButton:disabled { color: %3; background: %4; border-color: %4; }")
        .arg(style::css(style::white(0.10)), style::css(style::white(0.25)), style::css(style::white(0.30)),
             style::css(style::white(0.05)));
    runAgain_->setStyleSheet(bordered);
    // The :enabled rule fills the button blue over the bordered look. While buttonRow_ is
    // disabled, both buttons fall back to the bordered :disabled colours.
    rerunFailed_->setStyleSheet(bordered + QStringLiteral("QPushButton:enabled { background: rgb(10, 132, 255); border-color: rgb(10, 132, 255); }"));
    for (auto* button : {rerunFailed_, runAgain_}) {
        button->setFont(style::font(11));
        button->setCursor(Qt::PointingHandCursor);
    }
    buttons->addWidget(rerunFailed_);
    buttons->addWidget(runAgain_);
    buttons->addStretch(1);
    column->addWidget(buttonRow_);

    hint_ = new QLabel(QStringLiteral("Start the host to run the benchmark."), this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setFont(style::caption());
    hint_->setStyleSheet(QStringLiteral("color: %1;").arg(style::css(style::white(0.45))));
    column->addWidget(hint_);

    // The failed IDs are taken from model_ at click time, not from the model at construction.
    connect(rerunFailed_, &QPushButton::clicked, this, [this] {
        QStringList ids;
        for (const auto& id : model_.failedTestIDs()) ids << QString::fromStdString(id);
        emit rerunRequested(ids);
    });
    connect(runAgain_, &QPushButton::clicked, this, [this] {
        QStringList ids;
        for (const auto& id : model_.allTestIDs) ids << QString::fromStdString(id);
        emit rerunRequested(ids);
    });

    // allLayout_ is still empty here, so this first call always builds the rows. It leaves the
    // "more" labels and a stretch in place, so the count is never zero again.
    setModel(BenchmarkCardModel{});
}

void HostBenchmarkCardView::fillRows(QWidget* area, QVBoxLayout* layout, QLabel* more,
                                    const std::vector<BenchmarkRowModel>& rows) {
    // Empties the layout item by item. Row widgets are discarded, but the shared "more" label is
    // kept for reuse. The stretch item has no widget, so only its layout item is deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget != nullptr && widget != more) {
            widget->deleteLater();
            // deleteLater waits for the event loop. Hiding the widget now keeps an outgoing row
            // from being drawn until then.
            widget->hide();
        }
        // Deleting the layout item frees only the item, not the widget it held.
        delete item;
    }
    // A widget per row costs tens of kilobytes: an agent reporting thousands of tests would
    // otherwise take the host's memory with it.
    const std::size_t shown = std::min(rows.size(), kMaximumRows);
    for (std::size_t i = 0; i < shown; ++i) {
        layout->addWidget(new HostBenchmarkRowView(rows[i], area));
    }
    const std::size_t hidden = rows.size() - shown;
    more->setText(QStringLiteral("%1 more not shown").arg(hidden));
    more->setVisible(hidden > 0);
    // The label is re-added last so that it always sits under the drawn rows, even when it is
    // hidden.
    layout->addWidget(more);
}

void HostBenchmarkCardView::setModel(const BenchmarkCardModel& model) {
    // The comparison runs against the previous model, so it must happen before model_ is
    // overwritten.
    const bool rowsChanged = model.rows != model_.rows || model.failedRows != model_.failedRows;
    model_ = model;
    spinner_->setVisible(model.busy);
    summary_->setText(QString::fromStdString(model.summary));
    caption_->setVisible(model.caption.has_value());
    caption_->setText(QString::fromStdString(model.caption.value_or("")));
    // A count of zero happens only before the first fill, because each fill leaves the "more"
    // label in the layout.
    if (rowsChanged || allLayout_->count() == 0) {
        fillRows(failedArea_, failedLayout_, failedMore_, model.failedRows);
        fillRows(allArea_, allLayout_, allMore_, model.rows);
        // Only the scrolled list gets a stretch, which keeps its rows at the top when the area is
        // taller than they are. The next fillRows removes it with the other items.
        allLayout_->addStretch(1);
        // The row widgets just changed, so the area's size hint and the fitted height must be
        // recomputed.
        fitAllResultsHeight();
    }
    failedArea_->setVisible(!model.failedRows.empty());
    rerunFailed_->setVisible(model.showsRerunFailed());
    // Disabling the parent row disables both buttons together, whether or not they are shown.
    buttonRow_->setEnabled(model.buttonsEnabled());
    hint_->setVisible(!model.hostRunning);
}

void HostBenchmarkCardView::setAllResultsHeightLimit(int limit) {
    // An unchanged limit returns early, skipping a refit.
    if (limit == allResultsHeightLimit_) return;
    allResultsHeightLimit_ = limit;
    fitAllResultsHeight();
}

void HostBenchmarkCardView::fitAllResultsHeight() {
    // The list is as tall as its rows up to its caps, then scrolls: a scroll area left to its own
    // size hint shows little more than one row.
    const int rows = allArea_->sizeHint().height();
    // With rows 500 and limit 150: min(220, 150, 500) = 150, max(150, min(60, 500)) = 150. With
    // limit 30: max(30, 60) = 60, so the minimum beats the limit. With rows 40: max(40, 40) = 40,
    // so a short list is never padded.
    const int height = std::max(std::min({kAllResultsMaximumHeight, allResultsHeightLimit_, rows}),
                                std::min(kAllResultsMinimumHeight, rows));
    // The height is set only when either bound differs, which avoids a relayout on every model
    // update.
    if (scroll_->minimumHeight() != height || scroll_->maximumHeight() != height) scroll_->setFixedHeight(height);
}

}  // namespace vintrel
