/*
 * Drives the dashboard's earnings block through EarningsRefresher, whose fetch calls the real
 * ProviderDeviceEarningsClient against a fake control plane that serves scripted responses.
 * Background jobs run inline, while the rest waits on a manual queue that the test advances and
 * drains. Each change the refresher reports rebuilds the window's earnings model. After a success
 * the tests check the figure, the organisation name and the bearer header. After a 401 they check
 * the error text and a retry delay that doubles from 120 to 240 seconds, then falls back to 60
 * once a request succeeds.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "app/DashboardWindow.h"
#include "app/EarningsRefresher.h"
#include "core/connectivity/ProviderDeviceEarningsClient.h"
#include "support/FakeControlPlane.h"
#include "support/ManualMainQueue.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

// The dashboard's earnings block fed by the real earnings client against the fake control plane.
struct EarningsPanelFixture {
    test::ManualMainQueue queue;
    test::FakeControlPlane controlPlane;
    DashboardWindow window;
    std::string token = "vt_device_panel";
    // The arguments are, in order: the queue, the token source, a fetch that turns the earnings
    // snapshot into its text and organisation name, a runner that calls each job on the spot, and
    // a function returning 1.0.
    EarningsRefresher refresher{
        queue, [this] { return token; },
        [](const std::string& url, const std::string& deviceToken) {
            const auto snapshot = ProviderDeviceEarningsClient().fetchEarnings(url, deviceToken);
            return EarningsFigure{snapshot.providerEarningsUSDText(), snapshot.orgName};
        },
        [](std::function<void()> job) { job(); },
        [] { return 1.0; }};

    EarningsPanelFixture() {
        refresher.setControlPlaneURL(controlPlane.baseUrl());
        // Each state change re-renders the block from the current token and state, so the label
        // shows the latest fetch.
        refresher.setOnChange([this] { window.setEarnings(earningsBlockModel(token, refresher.state())); });
    }

    void answer(int status, const std::string& body) {
        controlPlane.respond("GET", "/v1/provider/me", test::ScriptedResponse{status, body});
    }
    std::string shown() const { return window.earningsLabel()->text().toStdString(); }
};

// 12345678 micros is 12.345678 dollars, which the tests expect to find shown as 12.35.
constexpr const char* kSummary =
    R"({"org":{"id":"org_1","name":"Acme Render"},"device":{"id":"dev_1"},)"
    R"("balances":{"provider_earnings_micros":"12345678"}})";

TEST(EarningsPanel, ShowsTheFigureFromTheControlPlane) {
    EarningsPanelFixture f;
    f.answer(200, kSummary);
    f.refresher.update(ScenePhase::active);
    // Draining the queue delivers the fetched state to the window through the change callback.
    f.queue.runPending();
    EXPECT_NE(f.shown().find("12.35"), std::string::npos) << f.shown();
    EXPECT_EQ(f.window.earningsCaptionLabel()->text().toStdString(), "Acme Render");
    const auto requests = f.controlPlane.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer vt_device_panel");
}

TEST(EarningsPanel, ARejectionIsShownAndBacksOff) {
    EarningsPanelFixture f;
    f.answer(401, R"({"error":"device revoked"})");
    f.refresher.update(ScenePhase::active);
    f.queue.runPending();
    EXPECT_EQ(f.shown(), "Could not load earnings: device revoked");
    EXPECT_EQ(f.refresher.scheduledDelay(), 120s);

    // Advancing exactly the scheduled 120 seconds makes the retry due, and it sends the second
    // request.
    f.queue.advance(120s);
    f.queue.runPending();
    EXPECT_EQ(f.controlPlane.requests().size(), 2u);
    EXPECT_EQ(f.refresher.scheduledDelay(), 240s);

    // Once the control plane answers again, the figure replaces the message and the pace returns to a minute.
    f.answer(200, kSummary);
    // The third request succeeds, so the delay drops back to 60 seconds.
    f.queue.advance(240s);
    f.queue.runPending();
    EXPECT_NE(f.shown().find("12.35"), std::string::npos);
    EXPECT_EQ(f.refresher.scheduledDelay(), 60s);
}

}  // namespace
}  // namespace vintrel
