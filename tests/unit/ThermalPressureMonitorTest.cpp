/*
 * Tests the thermal pressure levels and the monitor that rates a tree of thermal_zone folders
 * holding temperatures and trip points in millidegrees. writeZones builds such trees in temporary
 * folders, and parameterised cases show how one zone's temperature and trips map to a level and
 * how zones combine. Monitor tests run on a ManualMainQueue, so polls and scheduled deliveries
 * happen only when the test runs pending work or advances virtual time. They cover the starting
 * delivery, delivery only on change, stopping from outside or inside the handler, destruction and
 * restarting.
 */
#include "core/hosting/ThermalPressureMonitor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ManualMainQueue.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

using Level = ThermalPressureLevel;

// One zone's files, written as text; a temperature that does not parse lets the tree tests cover
// unreadable values.
struct Zone {
    std::string temp;                                  // millidegrees, as the kernel prints it
    std::vector<std::pair<std::string, long>> trips;  // type, millidegrees
};

// Writes thermal_zone<N> folders like the kernel's (values end in a line feed).
void writeZones(const std::filesystem::path& root, const std::vector<Zone>& zones) {
    // Zone n becomes thermal_zone<n>, and its trip k becomes trip_point_<k>_type and
    // trip_point_<k>_temp, each value ending in a line feed.
    for (std::size_t n = 0; n < zones.size(); ++n) {
        const auto zone = root / ("thermal_zone" + std::to_string(n));
        std::filesystem::create_directories(zone);
        std::ofstream(zone / "temp") << zones[n].temp << '\n';
        for (std::size_t k = 0; k < zones[n].trips.size(); ++k) {
            const auto base = "trip_point_" + std::to_string(k);
            std::ofstream(zone / (base + "_type")) << zones[n].trips[k].first << '\n';
            std::ofstream(zone / (base + "_temp")) << zones[n].trips[k].second << '\n';
        }
    }
}

TEST(ThermalPressureLevelTest, CasesCarryTheirTextsAndPausePolicy) {
    // Rows must follow the order of allThermalPressureLevels. Only serious and critical pause new
    // admission, and raw values round-trip through JSON in both directions.
    struct Row {
        Level level;
        const char* raw;
        const char* label;
        const char* symbol;
        bool pauses;
    };
    const std::vector<Row> rows{
        {Level::nominal, "nominal", "Normal", "thermometer.low", false},
        {Level::fair, "fair", "Warm", "thermometer.medium", false},
        {Level::serious, "serious", "Hot \u2014 pausing new jobs", "thermometer.high", true},
        {Level::critical, "critical", "Critical \u2014 pausing new jobs", "flame.fill", true},
    };
    ASSERT_EQ(allThermalPressureLevels.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allThermalPressureLevels[i], row.level) << row.raw;
        EXPECT_EQ(rawValue(row.level), row.raw);
        EXPECT_EQ(menuBarLabel(row.level), row.label);
        EXPECT_EQ(sfSymbolName(row.level), row.symbol);
        EXPECT_EQ(shouldPauseNewAdmission(row.level), row.pauses) << row.raw;
        EXPECT_EQ(thermalPressureLevelFromRawValue(row.raw), row.level);
        EXPECT_EQ(nlohmann::json(row.level), nlohmann::json(row.raw));
        EXPECT_EQ(nlohmann::json(row.raw).get<Level>(), row.level);
    }
    // Raw-value lookup is case-sensitive and refuses the empty string; JSON decoding throws
    // type_error for an unknown string and for a number.
    EXPECT_EQ(thermalPressureLevelFromRawValue("Nominal"), std::nullopt);
    EXPECT_EQ(thermalPressureLevelFromRawValue(""), std::nullopt);
    EXPECT_THROW(nlohmann::json("hot").get<Level>(), nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json(2).get<Level>(), nlohmann::json::type_error);
}

TEST(ThermalPressureLevelTest, ThermalStatesMapInOrderAndAboveCriticalIsCritical) {
    // States below 0 map to nominal and anything above 3 to critical, so unknown states never pick
    // an unlisted level.
    const std::vector<std::pair<long long, Level>> rows{
        {-1, Level::nominal}, {0, Level::nominal}, {1, Level::fair},
        {2, Level::serious},  {3, Level::critical}, {4, Level::critical}, {99, Level::critical}};
    for (const auto& [state, level] : rows) {
        EXPECT_EQ(thermalPressureLevelFromProcessInfoThermalState(state), level) << state;
    }
}

struct ZoneCase {
    const char* name;
    std::vector<Zone> zones;
    Level level;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ZoneCase& row, std::ostream* out) { *out << row.name; }

// Each parameter builds its own temporary tree, so cases do not share files.
class ThermalZoneMappingTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(ThermalZoneMappingTest, RatesTheTree) {
    test::TemporaryDirectory root;
    writeZones(root.path(), GetParam().zones);
    EXPECT_EQ(ThermalPressureMonitor::levelOfThermalZones(root.path()), GetParam().level);
}

// Active 60 degrees, passive 90, critical 105; the cases below place the temperature around these
// trips.
const std::vector<std::pair<std::string, long>> kLaptopTrips{{"active", 60000}, {"passive", 90000}, {"critical", 105000}};

// Rules: active trips are ignored; fair begins 10 degrees below the lowest passive, hot or
// critical trip, serious at a passive or hot trip, critical at the critical trip. With
// kLaptopTrips, 79999 is nominal, 80000 fair (90000 - 10000), 90000 serious, 105000 critical. Zero
// or negative trips are unset, an unreadable temperature is nominal, and the hottest zone sets the
// level.
INSTANTIATE_TEST_SUITE_P(
    Trees, ThermalZoneMappingTest,
    testing::Values(
        ZoneCase{"NoZones", {}, Level::nominal},
        ZoneCase{"ZoneWithoutTrips", {{"99000", {}}}, Level::nominal},
        ZoneCase{"CoolAndOverActiveTrip", {{"70000", kLaptopTrips}}, Level::nominal},
        ZoneCase{"JustBelowTheWarmMargin", {{"79999", kLaptopTrips}}, Level::nominal},
        ZoneCase{"TenDegreesBelowPassive", {{"80000", kLaptopTrips}}, Level::fair},
        ZoneCase{"AtPassive", {{"90000", kLaptopTrips}}, Level::serious},
        ZoneCase{"OverHot", {{"96000", {{"hot", 95000}, {"critical", 110000}}}}, Level::serious},
        ZoneCase{"AtCritical", {{"105000", kLaptopTrips}}, Level::critical},
        ZoneCase{"NearCriticalOnly", {{"91000", {{"active", 50000}, {"critical", 100000}}}}, Level::fair},
        ZoneCase{"ActiveTripsOnly", {{"99000", {{"active", 40000}, {"active", 55000}}}}, Level::nominal},
        ZoneCase{"UnsetTripsIgnored", {{"40000", {{"passive", 0}, {"critical", -273200}}}}, Level::nominal},
        ZoneCase{"UnreadableTemperature", {{"error", {{"passive", 1000}}}}, Level::nominal},
        ZoneCase{"LowestThrottlingTripSetsTheMargin",
                 {{"76000", {{"critical", 120000}, {"passive", 85000}}}}, Level::fair},
        ZoneCase{"HottestZoneWins", {{"40000", kLaptopTrips}, {"92000", kLaptopTrips}, {"82000", kLaptopTrips}},
                 Level::serious}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(ThermalZoneMappingTest, OnlyThermalZonesCount) {
    test::TemporaryDirectory root;
    // Cooling devices sit beside the zones; a missing root reads as nominal too.
    std::filesystem::create_directories(root / "cooling_device0");
    std::ofstream(root / "cooling_device0" / "temp") << "120000\n";
    std::ofstream(root / "cooling_device0" / "trip_point_0_type") << "critical\n";
    std::ofstream(root / "cooling_device0" / "trip_point_0_temp") << "100000\n";
    EXPECT_EQ(ThermalPressureMonitor::levelOfThermalZones(root.path()), Level::nominal);
    EXPECT_EQ(ThermalPressureMonitor::levelOfThermalZones(root / "missing"), Level::nominal);
}

class ThermalPressureMonitorTest : public testing::Test {
protected:
    // The poll period; the monitor tests advance time in multiples of it.
    static constexpr std::chrono::milliseconds kInterval{2000};

    // 40 degrees is below every margin of kLaptopTrips, so each test starts nominal.
    void SetUp() override { setTemperature(40000); }

    // Rewrites zone 0 in place, so the next poll reads the new temperature with the same trips.
    void setTemperature(long millidegrees) {
        writeZones(root.path(), {{std::to_string(millidegrees), kLaptopTrips}});
    }

    std::function<void(Level)> recorder() {
        // Appends every delivered level in order, so tests compare the whole history.
        return [this](Level level) { received.push_back(level); };
    }

    test::TemporaryDirectory root;
    test::ManualMainQueue queue;
    std::vector<Level> received;
};

TEST_F(ThermalPressureMonitorTest, DeliversTheStartingLevelOnceAfterStartReturns) {
    setTemperature(92000);
    ThermalPressureMonitor monitor(queue, root.path(), kInterval);
    // The constructor rates the tree at once, so currentLevel is known before observing starts.
    EXPECT_EQ(monitor.currentLevel(), Level::serious);
    monitor.startObserving(recorder());
    // The starting level is posted to the queue rather than called inline, so the handler never
    // runs inside startObserving.
    EXPECT_TRUE(received.empty());
    queue.runPending();
    EXPECT_EQ(received, std::vector<Level>{Level::serious});

    // Polls that find the same level notify nobody.
    queue.advance(kInterval * 5);
    EXPECT_EQ(received, std::vector<Level>{Level::serious});
}

TEST_F(ThermalPressureMonitorTest, EachChangeIsDeliveredAtTheNextPoll) {
    ThermalPressureMonitor monitor(queue, root.path(), kInterval);
    monitor.startObserving(recorder());
    queue.runPending();

    setTemperature(106000);
    // One millisecond short of the interval nothing polls; the poll fires exactly at it and
    // reports 106000 as critical.
    queue.advance(kInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(received, std::vector<Level>{Level::nominal});
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(received, (std::vector<Level>{Level::nominal, Level::critical}));

    // 85000 is above the 80000 margin but below passive, so fair, and 30000 returns to nominal; a
    // temperature that comes and goes between two polls would never be seen.
    setTemperature(85000);
    queue.advance(kInterval);
    setTemperature(30000);
    queue.advance(kInterval);
    EXPECT_EQ(received, (std::vector<Level>{Level::nominal, Level::critical, Level::fair, Level::nominal}));
    EXPECT_EQ(monitor.currentLevel(), Level::nominal);
}

TEST_F(ThermalPressureMonitorTest, NothingReachesTheHandlerAfterStopObserving) {
    ThermalPressureMonitor monitor(queue, root.path(), kInterval);
    // Stopping while idle, and stopping twice, does nothing.
    monitor.stopObserving();  // idle: harmless
    monitor.startObserving(recorder());
    EXPECT_TRUE(monitor.isObserving());
    monitor.stopObserving();  // the starting level is already scheduled, and dropped
    monitor.stopObserving();
    EXPECT_FALSE(monitor.isObserving());
    // Stopping cancels the poll timer as well as the queued starting delivery.
    EXPECT_EQ(queue.activeTimerCount(), 0u);

    setTemperature(95000);
    queue.advance(kInterval * 3);
    EXPECT_TRUE(received.empty());

    // Observing again works and reports the level at that moment.
    monitor.startObserving(recorder());
    // The restart reads the tree again, so 95000 yields serious straight away rather than the
    // level from before the stop.
    queue.runPending();
    EXPECT_EQ(received, std::vector<Level>{Level::serious});
}

TEST_F(ThermalPressureMonitorTest, StoppingFromInsideTheHandlerDropsTheRest) {
    ThermalPressureMonitor monitor(queue, root.path(), kInterval);
    monitor.startObserving([&](Level level) {
        received.push_back(level);
        // Stopping inside the handler must take effect at once, so later polls that find 95000
        // deliver nothing.
        monitor.stopObserving();
    });
    queue.runPending();
    setTemperature(95000);
    queue.advance(kInterval * 2);
    EXPECT_EQ(received, std::vector<Level>{Level::nominal});
}

TEST_F(ThermalPressureMonitorTest, DestroyingTheMonitorCancelsPollAndScheduledCalls) {
    {
        ThermalPressureMonitor monitor(queue, root.path(), kInterval);
        monitor.startObserving(recorder());
    }
    // The destructor leaves no timer and no queued call that could reach the recorder after the
    // monitor is gone.
    EXPECT_EQ(queue.activeTimerCount(), 0u);
    setTemperature(95000);
    queue.advance(kInterval * 2);
    EXPECT_TRUE(received.empty());
}

TEST_F(ThermalPressureMonitorTest, StartingAgainReplacesTheHandler) {
    ThermalPressureMonitor monitor(queue, root.path(), kInterval);
    std::vector<Level> first;
    monitor.startObserving([&](Level level) { first.push_back(level); });
    queue.runPending();
    // The second start delivers its own starting level to the new handler while the first keeps
    // only its earlier delivery, and one poll timer remains rather than two.
    monitor.startObserving(recorder());
    setTemperature(95000);
    queue.advance(kInterval);
    EXPECT_EQ(first, std::vector<Level>{Level::nominal});
    EXPECT_EQ(received, (std::vector<Level>{Level::nominal, Level::serious}));
    EXPECT_EQ(queue.activeTimerCount(), 1u);
}

}  // namespace
}  // namespace vintrel
