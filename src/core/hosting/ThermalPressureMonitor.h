#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/MainQueue.h"

namespace vintrel {

// How hot the machine runs, shared by the supervisor and the user interface. Encoded as its raw
// value ("nominal", "fair", "serious", "critical"); the declaration order is the severity order.
enum class ThermalPressureLevel { nominal, fair, serious, critical };

// Every level in declaration order.
inline constexpr std::array<ThermalPressureLevel, 4> allThermalPressureLevels{
    ThermalPressureLevel::nominal, ThermalPressureLevel::fair, ThermalPressureLevel::serious,
    ThermalPressureLevel::critical};

// "nominal", "fair", "serious" or "critical".
std::string_view rawValue(ThermalPressureLevel level);
// The level with that raw value; nothing for any other text.
std::optional<ThermalPressureLevel> thermalPressureLevelFromRawValue(std::string_view raw);
// Maps a thermal state number 0...3 to nominal...critical; above 3 is critical, below 0 nominal.
ThermalPressureLevel thermalPressureLevelFromProcessInfoThermalState(long long state);
// True for serious and critical: the host admits no new work then.
bool shouldPauseNewAdmission(ThermalPressureLevel level);
// The words the menu and dashboard show ("Normal", "Warm", "Hot — pausing new jobs", ...).
std::string_view menuBarLabel(ThermalPressureLevel level);
// The symbol image name shown beside the label ("thermometer.low", ..., "flame.fill").
std::string_view sfSymbolName(ThermalPressureLevel level);

// JSON as the raw value; decoding anything else throws nlohmann::json::type_error.
void to_json(nlohmann::json& json, ThermalPressureLevel level);
void from_json(const nlohmann::json& json, ThermalPressureLevel& level);

// How the supervisor hears the thermal level. Called on the main thread.
class ThermalStateObserving {
public:
    virtual ~ThermalStateObserving() = default;

    // The level at the moment of reading.
    virtual ThermalPressureLevel currentLevel() const = 0;
    // Calls handler on the main queue with the current level (after this returns) and again on each
    // change. The handler may be kept and called later.
    virtual void startObserving(std::function<void(ThermalPressureLevel)> handler) = 0;
    // Stops observing; no handler call happens afterwards, not even one already scheduled.
    virtual void stopObserving() = 0;
};

// Follows the kernel's thermal zones (/sys/class/thermal). Each zone is rated against its own trip
// points (temperatures in millidegrees Celsius; trips at or below 0 are ignored as unset):
//   - at or over a "critical" trip                                   -> critical
//   - at or over a "hot" or "passive" trip (the kernel throttles)    -> serious
//   - within 10 °C below the lowest passive, hot or critical trip   -> fair
//   - otherwise, or a zone without usable trips                      -> nominal
// "active" trips only start fans, which is ordinary cooling, and do not raise the level. The machine's
// level is the highest over all zones; no zones, or unreadable ones, read as nominal.
// The kernel sends no change events for these files, so the monitor polls them on the main queue and
// calls the handler when the level changes.
class ThermalPressureMonitor final : public ThermalStateObserving {
public:
    static constexpr std::chrono::milliseconds kDefaultPollInterval{5000};

    // Observes the system's thermal zones, polling every pollInterval on mainQueue (which must
    // outlive the monitor).
    explicit ThermalPressureMonitor(MainQueue& mainQueue, std::filesystem::path thermalRoot = defaultRoot(),
                                    std::chrono::milliseconds pollInterval = kDefaultPollInterval);
    ~ThermalPressureMonitor() override;
    ThermalPressureMonitor(const ThermalPressureMonitor&) = delete;
    ThermalPressureMonitor& operator=(const ThermalPressureMonitor&) = delete;

    // /sys/class/thermal.
    static std::filesystem::path defaultRoot();
    // The level of the thermal tree at thermalRoot by the rule above.
    static ThermalPressureLevel levelOfThermalZones(const std::filesystem::path& thermalRoot);

    ThermalPressureLevel currentLevel() const override;
    // Starting again while observing replaces the previous handler, which is then never called again.
    void startObserving(std::function<void(ThermalPressureLevel)> handler) override;
    void stopObserving() override;

    // True between startObserving and stopObserving (or destruction).
    bool isObserving() const { return observerToken_ != nullptr; }

private:
    struct Observation;

    MainQueue& mainQueue_;
    std::filesystem::path thermalRoot_;
    std::chrono::milliseconds pollInterval_;
    std::shared_ptr<Observation> observation_;
    std::unique_ptr<RepeatingTimer> observerToken_;
};

}  // namespace vintrel
