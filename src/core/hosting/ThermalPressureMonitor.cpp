/*
 * Rates the machine's heat from the kernel's thermal sysfs tree and reports changes of that rating
 * on the main queue. levelOfZone rates one zone from its temp file and trip points, and
 * levelOfThermalZones takes the highest rating over all zones. startObserving reads the level once
 * and posts it, then re-reads on a repeating timer and posts only changes. Posted calls and the
 * timer share an Observation whose active flag stopObserving clears, which silences anything still
 * queued.
 */
#include "core/hosting/ThermalPressureMonitor.h"

#include <algorithm>
#include <string>

#include "core/platform/Sysfs.h"

namespace vintrel {

namespace {

// How close (millidegrees) below the first throttling trip a zone counts as warm.
constexpr long long kFairMarginMillidegrees = 10'000;

struct LevelTexts {
    std::string_view raw;
    std::string_view label;
    std::string_view symbol;
};

const LevelTexts& textsOf(ThermalPressureLevel level) {
    // The table is indexed by the enum's underlying value, so its rows must stay in declaration
    // order; at() throws for any value outside the four.
    static constexpr std::array<LevelTexts, 4> kTexts{{
        {"nominal", "Normal", "thermometer.low"},
        {"fair", "Warm", "thermometer.medium"},
        {"serious", "Hot \u2014 pausing new jobs", "thermometer.high"},
        {"critical", "Critical \u2014 pausing new jobs", "flame.fill"},
    }};
    return kTexts.at(static_cast<std::size_t>(level));
}

ThermalPressureLevel levelOfZone(const std::filesystem::path& zone) {
    const auto temperature = sysfs::readIntegerAttribute(zone / "temp");
    // An unreadable temperature rates the zone nominal, whatever its trips say.
    if (!temperature) return ThermalPressureLevel::nominal;
    auto level = ThermalPressureLevel::nominal;
    std::optional<long long> lowestThrottlingTrip;
    for (const auto& typeFile : sysfs::entries(zone, "trip_point_")) {
        const std::string name = typeFile.filename().string();
        if (!name.ends_with("_type")) continue;
        const auto type = sysfs::readAttribute(typeFile);
        // trip_point_3_type pairs with trip_point_3_temp: the five characters of "_type" are cut
        // off and "_temp" is appended.
        const auto trip = sysfs::readIntegerAttribute(zone / (name.substr(0, name.size() - 5) + "_temp"));
        if (!type || !trip || *trip <= 0) continue;
        const bool critical = *type == "critical";
        const bool throttling = *type == "passive" || *type == "hot";
        if (!critical && !throttling) continue;
        // Fan-only "active" trips were skipped above, so the fair margin is measured from the
        // lowest trip at which the kernel throttles or shuts down.
        lowestThrottlingTrip = std::min(lowestThrottlingTrip.value_or(*trip), *trip);
        if (*temperature >= *trip) {
            level = std::max(level, critical ? ThermalPressureLevel::critical : ThermalPressureLevel::serious);
        }
    }
    // Example: with a lowest throttling trip of 95000, a temperature of 86000 gives 86000 >=
    // 85000, so the zone is fair; 84000 stays nominal.
    if (lowestThrottlingTrip && *temperature >= *lowestThrottlingTrip - kFairMarginMillidegrees) {
        level = std::max(level, ThermalPressureLevel::fair);
    }
    return level;
}

}  // namespace

std::string_view rawValue(ThermalPressureLevel level) { return textsOf(level).raw; }

std::optional<ThermalPressureLevel> thermalPressureLevelFromRawValue(std::string_view raw) {
    for (const auto level : allThermalPressureLevels) {
        if (rawValue(level) == raw) return level;
    }
    return std::nullopt;
}

ThermalPressureLevel thermalPressureLevelFromProcessInfoThermalState(long long state) {
    if (state <= 0) return ThermalPressureLevel::nominal;
    if (state >= 3) return ThermalPressureLevel::critical;
    // Only 1 or 2 reach this line, and they index fair or serious.
    return allThermalPressureLevels.at(static_cast<std::size_t>(state));
}

bool shouldPauseNewAdmission(ThermalPressureLevel level) {
    return level == ThermalPressureLevel::serious || level == ThermalPressureLevel::critical;
}

std::string_view menuBarLabel(ThermalPressureLevel level) { return textsOf(level).label; }

std::string_view sfSymbolName(ThermalPressureLevel level) { return textsOf(level).symbol; }

void to_json(nlohmann::json& json, ThermalPressureLevel level) { json = std::string(rawValue(level)); }

void from_json(const nlohmann::json& json, ThermalPressureLevel& level) {
    // Non-string JSON never reaches the lookup; it and unknown text end in the same type_error.
    const auto decoded = json.is_string() ? thermalPressureLevelFromRawValue(json.get_ref<const std::string&>())
                                          : std::nullopt;
    if (!decoded) throw nlohmann::json::type_error::create(302, "not a thermal pressure level: " + json.dump(), &json);
    level = *decoded;
}

// One observing session. Posted handler calls hold it and run only while it is still active, so
// nothing reaches the handler after stopObserving or after the monitor is gone.
struct ThermalPressureMonitor::Observation {
    std::function<void(ThermalPressureLevel)> handler;
    ThermalPressureLevel lastLevel = ThermalPressureLevel::nominal;
    bool active = true;
};

ThermalPressureMonitor::ThermalPressureMonitor(MainQueue& mainQueue, std::filesystem::path thermalRoot,
                                               std::chrono::milliseconds pollInterval)
    : mainQueue_(mainQueue), thermalRoot_(std::move(thermalRoot)), pollInterval_(pollInterval) {}

ThermalPressureMonitor::~ThermalPressureMonitor() { stopObserving(); }

std::filesystem::path ThermalPressureMonitor::defaultRoot() { return "/sys/class/thermal"; }

ThermalPressureLevel ThermalPressureMonitor::levelOfThermalZones(const std::filesystem::path& thermalRoot) {
    auto level = ThermalPressureLevel::nominal;
    for (const auto& zone : sysfs::entries(thermalRoot, "thermal_zone")) level = std::max(level, levelOfZone(zone));
    return level;
}

ThermalPressureLevel ThermalPressureMonitor::currentLevel() const { return levelOfThermalZones(thermalRoot_); }

void ThermalPressureMonitor::startObserving(std::function<void(ThermalPressureLevel)> handler) {
    stopObserving();
    auto observation = std::make_shared<Observation>();
    observation->handler = std::move(handler);
    observation->lastLevel = currentLevel();
    // The queue is captured by reference, so the main queue must outlive the monitor. Each posted
    // call holds its own shared_ptr to the session, which keeps that session alive while the call
    // waits in the queue.
    auto post = [&queue = mainQueue_](std::shared_ptr<Observation> session, ThermalPressureLevel level) {
        queue.post([session = std::move(session), level] {
            if (session->active) session->handler(level);
        });
    };
    // The first level is posted rather than called directly, so the handler runs only after
    // startObserving returns.
    post(observation, observation->lastLevel);
    observerToken_ = mainQueue_.scheduleRepeating(
        pollInterval_, [observation, post, root = thermalRoot_] {
            if (!observation->active) return;
            const auto level = levelOfThermalZones(root);
            // lastLevel changes only here and in startObserving, so the handler hears each change
            // once and never a repeat.
            if (level == observation->lastLevel) return;
            observation->lastLevel = level;
            post(observation, level);
        });
    observation_ = std::move(observation);
}

void ThermalPressureMonitor::stopObserving() {
    // Clearing active first stops calls already posted to the queue, which still hold the session
    // after observation_ is released.
    if (observation_) observation_->active = false;
    observation_.reset();
    if (observerToken_) observerToken_->cancel();
    observerToken_.reset();
}

}  // namespace vintrel
