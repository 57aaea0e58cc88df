#pragma once

#include <QFrame>
#include <QStringList>

#include <cstddef>

#include "app/BenchmarkCardModel.h"

class QLabel;
class QPushButton;
class QToolButton;
class QScrollArea;
class QVBoxLayout;
class QProgressBar;

namespace vintrel {

// The dashboard's benchmark section: summary with a spinner while busy, the reporting caption,
// failed tests, all results behind a disclosure, and the two re-run buttons.
class HostBenchmarkCardView : public QFrame {
    Q_OBJECT

public:
    explicit HostBenchmarkCardView(QWidget* parent = nullptr);

    // Each list draws at most this many rows (a widget each) and says how many more there are.
    static constexpr std::size_t kMaximumRows = 100;
    // The height the open list of all results grows to before it scrolls.
    static constexpr int kAllResultsMaximumHeight = 220;
    // The least height of the open list while its rows need more: room for a row or two.
    static constexpr int kAllResultsMinimumHeight = 60;

    void setModel(const BenchmarkCardModel& model);
    // The most height the open list may take, so that its window fits its screen: the list is as
    // tall as its rows, at most kAllResultsMaximumHeight and this limit, and at least
    // kAllResultsMinimumHeight where its rows need that much; what does not fit scrolls.
    void setAllResultsHeightLimit(int limit);
    const BenchmarkCardModel& model() const { return model_; }

    QLabel* summaryLabel() const { return summary_; }
    QLabel* captionLabel() const { return caption_; }
    QPushButton* rerunFailedButton() const { return rerunFailed_; }
    QPushButton* runAgainButton() const { return runAgain_; }
    QLabel* hintLabel() const { return hint_; }
    QProgressBar* spinner() const { return spinner_; }
    QToolButton* disclosure() const { return disclosure_; }
    // The rows drawn above the disclosure, and inside it.
    QWidget* failedRowsArea() const { return failedArea_; }
    QWidget* allRowsArea() const { return allArea_; }
    // The scrolling frame of the rows behind the disclosure.
    QScrollArea* allRowsScroll() const { return scroll_; }
    // The count of rows left undrawn, under each list; hidden when every row is drawn.
    QLabel* failedMoreLabel() const { return failedMore_; }
    QLabel* allMoreLabel() const { return allMore_; }

signals:
    // The operator asked to re-run these tests.
    void rerunRequested(const QStringList& testIDs);

private:
    void fillRows(QWidget* area, QVBoxLayout* layout, QLabel* more, const std::vector<BenchmarkRowModel>& rows);
    void fitAllResultsHeight();

    BenchmarkCardModel model_;
    QLabel* summary_;
    QProgressBar* spinner_;
    QLabel* caption_;
    QWidget* failedArea_;
    QVBoxLayout* failedLayout_;
    QLabel* failedMore_;
    QToolButton* disclosure_;
    QScrollArea* scroll_;
    QWidget* allArea_;
    QVBoxLayout* allLayout_;
    QLabel* allMore_;
    int allResultsHeightLimit_ = kAllResultsMaximumHeight;
    QWidget* buttonRow_;
    QPushButton* rerunFailed_;
    QPushButton* runAgain_;
    QLabel* hint_;
};

}  // namespace vintrel
