/*
 * Checks CapacityProbeController, which runs a capacity probe as a background job, stores the
 * measurement in the defaults and reports an outcome through a callback. ProbeFixture wires the
 * controller to the fixture's queue and defaults and collects each outcome, and the probe runs
 * only when the test calls runBackground. One table-driven test covers four cases: a measurement,
 * a measurement after the controller was destroyed, a probe that throws, and a store write that
 * fails.
 */
#include "app/CapacityProbeController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostSettingsFixture.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"

namespace vintrel {
namespace {

using ProbeOutcome = CapacityProbeController::Outcome;

// A fixed measurement, compared with what the store loads back, so every field set here has to
// survive a save and a load.
HostComputeCapacityProbeResult measured() {
    HostComputeCapacityProbeResult result;
    result.durationMilliseconds = 1200;
    result.completedOperations = 2'400'000;
    result.peakOperationsPerSecond = 2'100'000;
    result.sustainedReferenceOperationsPerSecond = 2'000'000;
    result.sustainedLoadHaircutFraction = 0.15;
    result.chipBrandString = "Apple M2 Pro";
    result.measuredAt = HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(8.0e8);
    return result;
}

// The flow with fakes and no widget: the probe runs when the test runs the background jobs.
struct ProbeFixture : test::HostSettingsFixture {
    std::vector<ProbeOutcome> finished;
    // Built as a member initializer, so it exists before each case runs and can be reset to stand
    // for the form closing.
    std::unique_ptr<CapacityProbeController> controller =
        std::make_unique<CapacityProbeController>(queue, HostSettingsEnvironment::withDefaults(environment()),
                                                  [this](const ProbeOutcome& outcome) { finished.push_back(outcome); });
};

TEST(CapacityProbeController, AMeasurementIsStoredWhetherOrNotTheControllerLives) {
    struct Case {
        const char* name;
        bool probeFails;
        bool storeFails;
        bool controllerGone;  // the form closed before the result
        bool stored;
        std::string failure;
    };
    const Case cases[] = {
        {"measured", false, false, false, true, ""},
        {"measured after the form closed", false, false, true, true, ""},
        {"the probe failed", true, false, false, false, "The probe could not run."},
        {"the store failed", false, true, false, false, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFixture f;
        // A throwing probe stands for a failed run, and its message is the text the outcome's
        // failure must carry.
        f.probe = [&c] {
            if (c.probeFails) throw test::FixedError("The probe could not run.");
            return measured();
        };
        ASSERT_TRUE(f.controller->start());
        EXPECT_TRUE(f.controller->running());
        EXPECT_FALSE(f.controller->start());  // one at a time
        // The injected failure hits the write made when the background job runs, after start has
        // already been accepted.
        f.defaults->failWrites = c.storeFails;
        // Destroying the controller before the job runs must still store the result, but the
        // callback must then never fire.
        if (c.controllerGone) f.controller.reset();
        f.runBackground();

        f.defaults->failWrites = false;
        EXPECT_EQ(HostComputeCapacityProbeStore().load(*f.defaults),
                  c.stored ? std::optional(measured()) : std::nullopt);
        if (c.controllerGone) {
            EXPECT_TRUE(f.finished.empty());
            continue;
        }
        EXPECT_FALSE(f.controller->running());
        ASSERT_EQ(f.finished.size(), 1u);
        // A failed probe or a failed store leaves no result, and the failure text is the thrown
        // message or the store's own error.
        EXPECT_EQ(f.finished[0].result, c.stored ? std::optional(measured()) : std::nullopt);
        EXPECT_EQ(f.finished[0].failure, c.failure);
    }
}

}  // namespace
}  // namespace vintrel
