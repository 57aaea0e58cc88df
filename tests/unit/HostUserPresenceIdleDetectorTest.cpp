/*
 * Checks HostUserPresenceIdleDetector::isInUse. The user counts as in use while the idle time is
 * below the threshold, and as idle from the threshold on. An unknown idle time always counts as in
 * use, even with a threshold of 0.
 */
#include "core/hosting/HostUserPresenceIdleDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vintrel {
namespace {

TEST(HostUserPresenceIdleDetectorTest, IdleFromTheThresholdOnAndUnknownCountsAsInUse) {
    struct Row {
        std::optional<double> idleSeconds;
        double threshold;
        bool inUse;
    };
    // The default is pinned to 90 seconds below, so rows at 89.999 and 90.001 probe the exact
    // boundary.
    const double standard = HostUserPresenceIdleDetector::defaultIdleThresholdSeconds;
    const std::vector<Row> rows{
        {std::nullopt, standard, true}, {0.0, standard, true},      {89.9, standard, true},
        {89.999, standard, true},       {90.0, standard, false},    {90.001, standard, false},
        {86400.0, standard, false},     {29.999, 30.0, true},       {30.0, 30.0, false},
        {std::nullopt, 0.0, true},      {0.0, 0.0, false},
    };
    EXPECT_EQ(standard, 90.0);
    for (const auto& row : rows) {
        EXPECT_EQ(HostUserPresenceIdleDetector::isInUse(row.idleSeconds, row.threshold), row.inUse)
            << (row.idleSeconds ? *row.idleSeconds : -1.0) << " s idle, threshold " << row.threshold;
    }
}

}  // namespace
}  // namespace vintrel
