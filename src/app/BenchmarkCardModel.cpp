/*
 * Turns the supervisor's benchmark state into the benchmark card's display models. Each
 * presentation row gets a symbol name and an RGBA colour for its status. The card gathers those
 * rows, a copy of the failed ones, the summary, the caption, a busy flag and whether the host
 * runs.
 */
#include "app/BenchmarkCardModel.h"

namespace vintrel {

BenchmarkRowModel benchmarkRowModel(const HostBenchmarkPresentation::Row& row) {
    using Status = HostBenchmarkPresentation::RowStatus;
    // The symbol starts empty and the colour default; the switch sets both for each of the five
    // statuses, and queued shares running's amber.
    BenchmarkRowModel model{row.id, row.label, label(row.status), row.detail, "", {}};
    switch (row.status) {
        case Status::passed:
            model.symbol = "checkmark.circle.fill";
            model.color = {0.35, 0.82, 0.55, 1};
            break;
        case Status::failed:
            model.symbol = "xmark.circle.fill";
            model.color = {1.00, 0.45, 0.40, 1};
            break;
        case Status::running:
            model.symbol = "arrow.triangle.2.circlepath";
            model.color = {0.95, 0.72, 0.28, 1};
            break;
        case Status::queued:
            model.symbol = "clock";
            model.color = {0.95, 0.72, 0.28, 1};
            break;
        case Status::notRun:
            model.symbol = "circle.dashed";
            model.color = {1, 1, 1, 0.35};
            break;
    }
    return model;
}

BenchmarkCardModel benchmarkCardModel(const std::optional<HostBenchmarkState>& state, HostPhase phase) {
    BenchmarkCardModel model;
    model.summary = HostBenchmarkPresentation::summaryLine(state);
    // An empty optional gives false, as does any finished phase.
    model.busy = state && (state->phase == HostBenchmarkState::Phase::queued ||
                           state->phase == HostBenchmarkState::Phase::running);
    model.caption = HostBenchmarkPresentation::reportCaption(state);
    for (const auto& row : HostBenchmarkPresentation::rows(state)) {
        model.rows.push_back(benchmarkRowModel(row));
        if (row.status == HostBenchmarkPresentation::RowStatus::failed) {
            // Copied after the push, so each failed row equals its entry in rows; failedTestIDs()
            // reads these ids for a rerun.
            model.failedRows.push_back(model.rows.back());
        }
    }
    // Only online or paused count; buttonsEnabled() also needs busy false.
    model.hostRunning = phase == HostPhase::online || phase == HostPhase::paused;
    model.allTestIDs = HostBenchmarkPresentation::allTestIDs();
    return model;
}

}  // namespace vintrel
