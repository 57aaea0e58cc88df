/*
 * Maps a HostStatus snapshot to the labels, symbols, colours and button states of the tray panel
 * and the dashboard. It also builds the captions for the compute budget, the thermal level and the
 * keyring. panelModel and dashboardStatusModel share statusLine, primaryTitle and the busy and
 * startsOnPress checks, so both places agree on the title and action for each phase. Each switch
 * lists all six phases, and the return after it covers a value outside the enum.
 */
#include "app/HostStatusPresentation.h"

#include <algorithm>

namespace vintrel {

std::string phaseLabel(HostPhase phase) {
    switch (phase) {
        case HostPhase::stopped: return "Offline";
        case HostPhase::starting: return "Connecting";
        case HostPhase::online: return "Online";
        case HostPhase::paused: return "Paused";
        case HostPhase::draining: return "Draining";
        case HostPhase::failed: return "Needs attention";
    }
    // This is reached only for a value outside the six phases and falls back to the stopped label.
    return "Offline";
}

std::string phaseWord(HostPhase phase) {
    switch (phase) {
        case HostPhase::stopped: return "stopped";
        case HostPhase::starting: return "starting";
        case HostPhase::online: return "online";
        case HostPhase::paused: return "paused";
        case HostPhase::draining: return "draining";
        case HostPhase::failed: return "failed";
    }
    return "stopped";
}

std::string statusLine(const HostStatus& status) {
    if (status.phase != HostPhase::paused) {
        return phaseLabel(status.phase);
    }
    if (status.pauseCauseWords.empty()) {
        return "Paused (by you)";
    }
    // Sorting a copy leaves the status untouched. ["thermal pressure", "battery power"] gives
    // "Paused (battery power, thermal pressure)".
    std::vector<std::string> words = status.pauseCauseWords;
    std::sort(words.begin(), words.end());
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += word;
    }
    return "Paused (" + joined + ")";
}

namespace {

// Starting and draining are the transitional phases in which the primary control is disabled.
bool busy(HostPhase phase) { return phase == HostPhase::starting || phase == HostPhase::draining; }

// A failed host starts again like a stopped one instead of toggling pause.
bool startsOnPress(HostPhase phase) { return phase == HostPhase::stopped || phase == HostPhase::failed; }

std::string primaryTitle(HostPhase phase) {
    switch (phase) {
        case HostPhase::stopped:
        case HostPhase::failed: return "Start host";
        case HostPhase::starting:
        case HostPhase::draining: return "Host busy";
        case HostPhase::online: return "Pause accepting jobs";
        case HostPhase::paused: return "Resume accepting jobs";
    }
    return "Start host";
}

std::string statusSymbol(HostPhase phase) {
    switch (phase) {
        case HostPhase::stopped:
        case HostPhase::starting: return "bolt.horizontal.circle";
        case HostPhase::online: return "bolt.horizontal.circle.fill";
        case HostPhase::paused:
        case HostPhase::draining: return "pause.circle.fill";
        case HostPhase::failed: return "exclamationmark.triangle.fill";
    }
    return "bolt.horizontal.circle";
}

}  // namespace

PanelModel panelModel(const HostStatus& status) {
    PanelModel model;
    model.statusLine = statusLine(status);
    model.statusSymbol = statusSymbol(status.phase);
    model.thermalRow = status.thermal;
    if (status.phase == HostPhase::failed) {
        // The failure message is copied only in the failed phase; any message left in another
        // phase is ignored.
        model.failureRow = status.failureMessage;
    }
    model.primaryTitle = primaryTitle(status.phase);
    model.primaryEnabled = !busy(status.phase);
    // Online, paused, starting and draining all map to togglePause, though the last two also leave
    // the control disabled.
    model.primaryAction = startsOnPress(status.phase) ? PrimaryAction::start : PrimaryAction::togglePause;
    return model;
}

DashboardStatusModel dashboardStatusModel(const HostStatus& status) {
    DashboardStatusModel model;
    model.statusLine = statusLine(status);
    // There is no default case, so an unlisted value keeps the default opaque black.
    switch (status.phase) {
        // Stopped shows as white at 35% opacity.
        case HostPhase::stopped: model.statusColor = {1, 1, 1, 0.35}; break;
        case HostPhase::starting: model.statusColor = {0.45, 0.70, 1.00, 1}; break;
        case HostPhase::online: model.statusColor = {0.35, 0.82, 0.55, 1}; break;
        case HostPhase::paused:
        case HostPhase::draining: model.statusColor = {0.95, 0.72, 0.28, 1}; break;
        case HostPhase::failed: model.statusColor = {1.00, 0.40, 0.35, 1}; break;
    }
    model.thermalRow = status.thermal;
    // A stored caption wins. Without one, a restart hint appears only while the host is not
    // stopped, so a stopped host with no caption shows no compute line.
    if (status.computeBudgetCaption) {
        model.computeLine = status.computeBudgetCaption;
    } else if (status.phase != HostPhase::stopped) {
        model.computeLine = status.userActive ? "In-use CPU budget applies when you restart"
                                              : "Idle CPU budget applies when you restart";
    }

    const bool showsPause = status.phase == HostPhase::starting || status.phase == HostPhase::online ||
                            status.phase == HostPhase::draining;
    // Play shows while the host is stopped, paused or failed.
    model.playPauseSymbol = showsPause ? "pause.fill" : "play.fill";
    model.playPauseShifted = !showsPause;

    // Gray for busy states; the platform's gray is (0.5, 0.5, 0.5).
    if (busy(status.phase)) {
        model.gradientStart = {0.5, 0.5, 0.5, 1};
        model.gradientEnd = {0.5, 0.5, 0.5, 0.7};
    } else if (status.phase == HostPhase::online) {
        model.gradientStart = {0.90, 0.45, 0.28, 1};
        model.gradientEnd = {0.75, 0.28, 0.22, 1};
    } else {
        model.gradientStart = {0.30, 0.72, 0.48, 1};
        model.gradientEnd = {0.18, 0.52, 0.38, 1};
    }

    // The operator cannot lift a battery or thermal pause.
    const bool automaticPause = status.phase == HostPhase::paused && !status.pauseCauseWords.empty();
    model.playPauseEnabled = !busy(status.phase) && !automaticPause;
    // The accessibility label matches the panel's title, for example "Resume accepting jobs" while
    // paused.
    model.accessibilityLabel = primaryTitle(status.phase);
    model.action = startsOnPress(status.phase) ? PrimaryAction::start : PrimaryAction::togglePause;
    return model;
}

std::string computeBudgetCaption(const HostComputeBudgetPolicy::ResolvedComputeBudget& budget) {
    using Kind = HostComputeBudgetPolicy::ResolvedComputeBudget::BudgetKind;
    // Chip "X" at 60% in use with 1 slot gives "X · 60% in-use · 1 slot".
    std::string caption = budget.chipClass + " \u00B7 " + std::to_string(budget.appliedCpuPercent) + "% " +
                          (budget.appliedBudgetKind == Kind::inUse ? "in-use" : "idle") + " \u00B7 " +
                          std::to_string(budget.effectiveMaxSlots) + " slot";
    // Any count but one takes the plural, so 0 gives "0 slots" and 2 gives "2 slots".
    if (budget.effectiveMaxSlots != 1) {
        caption += "s";
    }
    return caption;
}

std::optional<ThermalRowModel> thermalRowModel(ThermalPressureLevel level) {
    // At the nominal level no thermal row is shown.
    if (level == ThermalPressureLevel::nominal) {
        return std::nullopt;
    }
    // Only serious and critical are marked severe.
    return ThermalRowModel{std::string(menuBarLabel(level)), std::string(sfSymbolName(level)),
                           level == ThermalPressureLevel::serious || level == ThermalPressureLevel::critical};
}

std::optional<std::string> dashboardKeyringLine(KeyringState state) {
    // Only the paired state hides the line; every other state shows its sentence.
    if (state == KeyringState::paired) return std::nullopt;
    return keyringStateSentence(state);
}

}  // namespace vintrel
