/*
 * Tests saving and loading a HostComputeCapacityProbeResult through HostComputeCapacityProbeStore,
 * which keeps it as one JSON string under a fixed key of an InMemoryUserDefaults object. A round
 * trip must keep the microsecond instant, and the stored JSON has a fixed key order, with
 * measuredAt stored as fractional seconds counted from a reference date. Loading returns nothing
 * for a missing value or one with a wrong field type, and a failed save throws SystemError while
 * leaving the earlier value in place.
 */
#include "core/hosting/HostComputeCapacityProbeStore.h"

#include <gtest/gtest.h>

#include "core/platform/Error.h"
#include "support/InMemoryUserDefaults.h"

namespace vintrel {
namespace {

// The key is read here directly so the raw stored JSON can be inspected.
constexpr const char* kKey = "vintrel.host.compute.capacity.probe.v1";
using Date = HostComputeCapacityProbeResult::Date;

// Fields in order are duration, completed operations, peak rate, sustained rate, haircut, measured
// instant and brand string.
HostComputeCapacityProbeResult sampleResult() {
    // 2026-12-14 15:30:00.123457 UTC: an instant with a fraction the seconds form must keep.
    return {1200, 6'000'000, 5'000'000.0, 4'250'000.0, 0.15, Date{std::chrono::microseconds{1'797'262'200'123'457}},
            "Apple M2 Max"};
}

TEST(HostComputeCapacityProbeStoreTest, SaveThenLoadKeepsTheInstant) {
    test::InMemoryUserDefaults defaults;
    HostComputeCapacityProbeStore().save(sampleResult(), defaults);
    EXPECT_EQ(HostComputeCapacityProbeStore().load(defaults), sampleResult());

    // ordered_json keeps the keys in the order they appear in the stored text, so the key order
    // can be checked.
    const auto stored = nlohmann::ordered_json::parse(*defaults.string(kKey));
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {"durationMilliseconds",  "completedOperations",
                                               "peakOperationsPerSecond", "sustainedReferenceOperationsPerSecond",
                                               "sustainedLoadHaircutFraction", "measuredAt", "chipBrandString"};
    EXPECT_EQ(keys, expected);
    // measuredAt is the instant in Unix seconds minus 978,307,200, with the microseconds kept as
    // the fraction.
    EXPECT_DOUBLE_EQ(stored["measuredAt"].get<double>(), 1'797'262'200.123457 - 978'307'200.0);
}

TEST(HostComputeCapacityProbeStoreTest, MeasuredAtCountsFromTheReferenceDate) {
    // A time point at 978,307,200 Unix seconds stores as 0, and -1.5 reads back as 978,307,198.5
    // seconds, that is 978,307,198,500,000 microseconds.
    EXPECT_EQ(HostComputeCapacityProbeResult::secondsSinceReferenceDate(Date{std::chrono::seconds{978'307'200}}), 0.0);
    EXPECT_EQ(HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(-1.5),
              Date{std::chrono::microseconds{978'307'198'500'000}});
}

TEST(HostComputeCapacityProbeStoreTest, UnusableDocumentsLoadAsAbsent) {
    // Each bad document starts from a valid one and breaks a single field.
    auto valid = sampleResult().toJson();
    auto missingBrand = valid;
    missingBrand.erase("chipBrandString");
    auto stringRate = valid;
    stringRate["peakOperationsPerSecond"] = "fast";
    auto decimalCount = valid;
    decimalCount["completedOperations"] = 1.5;
    auto nullDate = valid;
    nullDate["measuredAt"] = nullptr;
    auto integerRate = valid;
    // A whole number is accepted for a fractional rate, but a fraction is not accepted for the
    // integer operation count.
    integerRate["peakOperationsPerSecond"] = 5'000'000;

    struct Case {
        const char* name;
        std::string document;
        bool loads;
    };
    const Case cases[] = {
        {"missing chipBrandString", missingBrand.dump(), false},
        {"rate as text", stringRate.dump(), false},
        {"fractional count", decimalCount.dump(), false},
        {"null date", nullDate.dump(), false},
        {"not JSON", "{", false},
        {"an array", "[]", false},
        {"whole-number rate", integerRate.dump(), true},
    };
    for (const auto& testCase : cases) {
        test::InMemoryUserDefaults defaults;
        defaults.setString(kKey, testCase.document);
        EXPECT_EQ(HostComputeCapacityProbeStore().load(defaults).has_value(), testCase.loads) << testCase.name;
    }
    test::InMemoryUserDefaults empty;
    EXPECT_EQ(HostComputeCapacityProbeStore().load(empty), std::nullopt);
}

TEST(HostComputeCapacityProbeStoreTest, FailedSaveKeepsTheEarlierValue) {
    test::InMemoryUserDefaults defaults;
    HostComputeCapacityProbeStore().save(sampleResult(), defaults);
    // failWrites makes the defaults refuse writes, so save throws and a load still returns the
    // first result.
    defaults.failWrites = true;
    auto changed = sampleResult();
    changed.completedOperations = 1;
    EXPECT_THROW(HostComputeCapacityProbeStore().save(changed, defaults), SystemError);
    EXPECT_EQ(HostComputeCapacityProbeStore().load(defaults), sampleResult());
}

}  // namespace
}  // namespace vintrel
