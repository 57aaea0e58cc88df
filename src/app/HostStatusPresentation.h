#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/connectivity/KeyringState.h"
#include "core/hosting/HostComputeBudgetPolicy.h"
#include "core/hosting/ThermalPressureMonitor.h"

namespace vintrel {

// The supervisor's lifecycle state as the views distinguish it.
enum class HostPhase { stopped, starting, online, paused, draining, failed };

// An sRGB colour with opacity, each component in 0...1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Rgba&) const = default;
};

// The thermal row shown while the level is not nominal.
struct ThermalRowModel {
    std::string label;     // "Warm", "Hot — pausing new jobs", ...
    std::string symbol;    // "thermometer.medium", ...
    bool severe = false;   // red when severe (serious, critical), orange otherwise
    bool operator==(const ThermalRowModel&) const = default;
};

// Everything the panel and the dashboard show of the host, read from the supervisor in one
// main-thread turn.
struct HostStatus {
    HostPhase phase = HostPhase::stopped;
    // The failure's message in the failed phase ("Agent exited with status 3").
    std::string failureMessage;
    // The automatic pause causes in force, in words ("battery power", "thermal pressure").
    std::vector<std::string> pauseCauseWords;
    // Present while the thermal level is not nominal.
    std::optional<ThermalRowModel> thermal;
    // computeBudgetCaption() of the budget resolved at the last start, when there is one.
    std::optional<std::string> computeBudgetCaption;
    bool userActive = true;
    bool operator==(const HostStatus&) const = default;
};

// What the primary control does when pressed.
enum class PrimaryAction { start, togglePause };

// The tray panel's rows, top to bottom, for one host status.
struct PanelModel {
    std::string statusLine;
    std::string statusSymbol;  // also the tray icon's symbol
    std::optional<ThermalRowModel> thermalRow;
    std::optional<std::string> failureRow;
    std::string primaryTitle;
    bool primaryEnabled = true;
    PrimaryAction primaryAction = PrimaryAction::start;
    bool operator==(const PanelModel&) const = default;
};

// The dashboard's status block and play/pause button for one host status.
struct DashboardStatusModel {
    std::string statusLine;
    Rgba statusColor;
    std::optional<ThermalRowModel> thermalRow;
    std::optional<std::string> computeLine;
    std::string playPauseSymbol;  // "play.fill" or "pause.fill"
    bool playPauseShifted = false;  // the play triangle is nudged right to look centred
    Rgba gradientStart;
    Rgba gradientEnd;
    bool playPauseEnabled = true;
    std::string accessibilityLabel;
    PrimaryAction action = PrimaryAction::start;
    bool operator==(const DashboardStatusModel&) const = default;
};

// The status line: the state's label, or for paused "Paused (by you)" / "Paused (<causes>)" with
// the cause words sorted and joined by ", ".
std::string statusLine(const HostStatus& status);

// The state's label: "Offline", "Connecting", "Online", "Paused", "Draining", "Needs attention".
std::string phaseLabel(HostPhase phase);

// The machine word of the state: "stopped", "starting", "online", "paused", "draining", "failed".
std::string phaseWord(HostPhase phase);

// The panel's rows for a status.
PanelModel panelModel(const HostStatus& status);

// The dashboard's status block and button for a status.
DashboardStatusModel dashboardStatusModel(const HostStatus& status);

// "<chip> · <percent>% <in-use|idle> · <slots> slot[s]".
std::string computeBudgetCaption(const HostComputeBudgetPolicy::ResolvedComputeBudget& budget);

// The dashboard's line about the pairing: the keyring state's sentence, nothing while paired.
std::optional<std::string> dashboardKeyringLine(KeyringState state);

// The thermal row for a level: its label and symbol, red from serious up; nothing for nominal.
std::optional<ThermalRowModel> thermalRowModel(ThermalPressureLevel level);

}  // namespace vintrel
