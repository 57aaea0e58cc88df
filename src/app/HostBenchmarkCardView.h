#pragma once

#include <QFrame>
#include <QStringList>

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

    void setModel(const BenchmarkCardModel& model);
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

signals:
    // The operator asked to re-run these tests.
    void rerunRequested(const QStringList& testIDs);

private:
    void fillRows(QWidget* area, QVBoxLayout* layout, const std::vector<BenchmarkRowModel>& rows);

    BenchmarkCardModel model_;
    QLabel* summary_;
    QProgressBar* spinner_;
    QLabel* caption_;
    QWidget* failedArea_;
    QVBoxLayout* failedLayout_;
    QToolButton* disclosure_;
    QScrollArea* scroll_;
    QWidget* allArea_;
    QVBoxLayout* allLayout_;
    QWidget* buttonRow_;
    QPushButton* rerunFailed_;
    QPushButton* runAgain_;
    QLabel* hint_;
};

}  // namespace vintrel
