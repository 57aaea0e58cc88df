/*
 * Exercises ProviderHostSettingsSheetView through its widgets, with the fixture's fakes standing
 * in for the keyring, defaults, login item and probe. The sliders and toggles write into the
 * configuration binding as they move, while Save derives the budgets, stores configuration and
 * token, registers the login item and stops at the first failing step. The probe runs as a held
 * background job, and its result goes to the defaults store, which later forms read. The remaining
 * tests cover scrolling the status lines into view, probe failures keeping the old result, the
 * probe running off the main thread and the Close and Advanced signals.
 */
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "HostSettingsFixture.h"
#include "WidgetText.h"
#include "app/HostSettingsPresentation.h"
#include "app/ProviderHostSettingsSheetView.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/HostComputeCapacityProbeStore.h"

namespace vintrel {
namespace {

using test::text;

// Peak is sustained divided by 0.85 so it agrees with the 15% haircut: 2,000,000 sustained gives a
// peak of about 2,352,941.
HostComputeCapacityProbeResult measuredResult(double sustained) {
    HostComputeCapacityProbeResult result;
    result.durationMilliseconds = 1200;
    result.completedOperations = 3'000'000;
    result.peakOperationsPerSecond = sustained / 0.85;
    result.sustainedReferenceOperationsPerSecond = sustained;
    result.sustainedLoadHaircutFraction = 0.15;
    result.measuredAt = HostComputeCapacityProbeResult::dateFromSecondsSinceReferenceDate(8.0e8);
    result.chipBrandString = "Apple M2 Pro";
    return result;
}

// The view is built after the base fixture's members, and its environment captures the fixture, so
// the view must not outlive it.
struct SheetFixture : test::HostSettingsFixture {
    std::unique_ptr<ProviderHostSettingsSheetView> view;
    SheetFixture() { view = std::make_unique<ProviderHostSettingsSheetView>(queue, environment()); }
};

TEST(ProviderHostSettingsSheetView, StorageRowsAndSliderEditTheAllocation) {
    SheetFixture f;
    const auto& snapshot = f.view->storageSnapshot();
    EXPECT_EQ(text(f.view->availableStorageLabel()), host_settings::availableStorageText(snapshot));
    EXPECT_EQ(text(f.view->storageCaptionLabel()), host_settings::recommendedStorageCaption(snapshot));
    EXPECT_EQ(text(f.view->storageValueLabel()), "100 GB");

    // Positions step by 5 GB from the recommended minimum; the budgets wait for Save.
    const auto before = f.configuration;
    // Position 3 is three 5 GB steps above the recommended minimum, minimum plus 15.
    f.view->storageSlider()->setValue(3);
    EXPECT_EQ(f.configuration.allocatedWorkStorageGB, snapshot.recommendedMinimumWorkAllocationGB + 15);
    // The scratch limit derived from the allocation is not touched by the slider; only Save
    // derives it.
    EXPECT_EQ(f.configuration.maxScratchGB, before.maxScratchGB);
    EXPECT_EQ(text(f.view->storageValueLabel()),
              std::to_string(snapshot.recommendedMinimumWorkAllocationGB + 15) + " GB");
    // The last slider position lands exactly on the recommended maximum, not on the minimum plus a
    // whole number of steps.
    f.view->storageSlider()->setValue(f.view->storageSlider()->maximum());
    EXPECT_EQ(f.configuration.allocatedWorkStorageGB, snapshot.recommendedMaximumWorkAllocationGB);
}

TEST(ProviderHostSettingsSheetView, CpuSlidersShowTheResolvedBudgetLive) {
    SheetFixture f;
    const auto summary = [&f] {
        // The expected text is computed from the same configuration with no probe result, once for
        // idle and once for in use.
        const auto lines = host_settings::computeSummaryLines(
            f.configuration.effectiveRuntimeBudgets(false, std::nullopt, "Apple M2 Pro"),
            f.configuration.effectiveRuntimeBudgets(true, std::nullopt, "Apple M2 Pro"));
        return lines[0] + "\n" + lines[1] + "\n" + lines[2];
    };
    // CPU positions step by 5 from 5%: position 0 is 5% and position 6 is 5 + 6 × 5 = 35%; the
    // maximum position is 100%.
    f.view->idleSlider()->setValue(0);
    f.view->inUseSlider()->setValue(6);
    EXPECT_EQ(f.configuration.maxCpuPercentWhenIdle, 5);
    EXPECT_EQ(f.configuration.maxCpuPercentWhenInUse, 35);
    EXPECT_EQ(text(f.view->idleValueLabel()), "5%");
    EXPECT_EQ(text(f.view->inUseValueLabel()), "35%");
    const auto low = text(f.view->computeSummaryLabel());
    EXPECT_EQ(low, summary());

    f.view->idleSlider()->setValue(f.view->idleSlider()->maximum());
    EXPECT_EQ(f.configuration.maxCpuPercentWhenIdle, 100);
    EXPECT_EQ(text(f.view->computeSummaryLabel()), summary());

    // Each click flips its flag in the configuration binding from the fixture's starting value,
    // with no Save needed.
    f.view->pauseOnBatteryToggle()->click();
    f.view->launchAtLoginToggle()->click();
    EXPECT_FALSE(f.configuration.pauseOnBattery);
    EXPECT_TRUE(f.configuration.launchAtLogin);
}

TEST(ProviderHostSettingsSheetView, SaveDerivesBudgetsStoresEverythingAndRegistersTheLoginItem) {
    SheetFixture f;
    f.errorMessage = "An earlier failure";
    // With launchAtLogin on, Save is expected to register the login item exactly once, with true.
    f.configuration.launchAtLogin = true;
    const auto snapshot = f.view->storageSnapshot();
    const int snapshotsBefore = f.snapshotCount;
    // Another program stored a newer token since the sheet read its own: Save writes no token.
    f.secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount,
                   Bytes{'v', 't', '_', 'd', 'e', 'v', 'i', 'c', 'e', '_', 'n', 'e', 'w'});
    f.view->saveButton()->click();
    // Save left nothing in the held job list, so every check below holds without runBackground().
    EXPECT_TRUE(f.backgroundJobs.empty());  // nothing waits for the keyring

    // The snapshot was taken before Save, and the expected configuration applies it to the current
    // one.
    const auto expected = AgentConfiguration(f.configuration).applyingStorageSlider(snapshot);
    EXPECT_EQ(f.configuration, expected);
    EXPECT_EQ(AgentConfigurationStore().load(*f.defaults), expected);
    EXPECT_EQ(f.storedToken(), "vt_device_new");
    EXPECT_EQ(f.launchAtLoginCalls, std::vector<bool>{true});
    // A successful Save clears the earlier failure from the error binding and hides the error
    // line.
    EXPECT_FALSE(f.errorMessage.has_value());
    EXPECT_FALSE(f.view->errorLabel()->isVisibleTo(f.view.get()));
    EXPECT_TRUE(f.view->saveMessageLabel()->isVisibleTo(f.view.get()));
    EXPECT_EQ(text(f.view->saveMessageLabel()), "Saved. Restart the host for slot/thread changes to take effect.");
    EXPECT_EQ(f.snapshotCount, snapshotsBefore + 1);  // a fresh snapshot after the save
}

TEST(ProviderHostSettingsSheetView, SaveErrorsStopTheSequenceAndShowTheMessage) {
    {
        SCOPED_TRACE("invalid control-plane URL: nothing is stored, the binding is unchanged");
        SheetFixture f;
        // Without a scheme the URL is refused before anything is stored.
        f.configuration.controlPlaneURL = "control.vintrel.test";
        const auto before = f.configuration;
        f.view->save();
        EXPECT_EQ(f.errorMessage, "Enter a valid HTTP or HTTPS control-plane URL.");
        EXPECT_EQ(text(f.view->errorLabel()), "Enter a valid HTTP or HTTPS control-plane URL.");
        EXPECT_TRUE(f.view->errorLabel()->isVisibleTo(f.view.get()));
        EXPECT_FALSE(f.view->saveMessageLabel()->isVisibleTo(f.view.get()));
        EXPECT_EQ(f.configuration, before);
        // No configuration reaches the defaults, no token the keyring and no call the login item.
        EXPECT_FALSE(f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());
        EXPECT_FALSE(f.storedToken().has_value());
        EXPECT_TRUE(f.launchAtLoginCalls.empty());
    }
    {
        SCOPED_TRACE("unpaired: the configuration is stored, the token is refused, the login item untouched");
        SheetFixture f;
        f.deviceToken = "";
        f.view->save();  // a successful save first shows the saved message ...
        f.view->save();
        EXPECT_EQ(f.errorMessage, "The provider token is not a Vintrel device token.");
        EXPECT_TRUE(f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());
        EXPECT_TRUE(f.launchAtLoginCalls.empty());
        EXPECT_FALSE(f.view->saveMessage().has_value());  // ... and a failed one clears it
    }
    {
        SCOPED_TRACE("the login item cannot be registered");
        SheetFixture f;
        auto environment = f.environment();
        // The thrown error's text becomes the error line.
        environment.setLaunchAtLogin = [](bool) { throw SystemError("errno", 13, "autostart: Permission denied"); };
        ProviderHostSettingsSheetView view(f.queue, environment);
        view.save();
        EXPECT_EQ(f.errorMessage, "autostart: Permission denied");
        EXPECT_TRUE(
            f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());  // earlier steps keep their effect
        EXPECT_FALSE(view.saveMessage().has_value());
    }
}

// The status lines close a form taller than the window, out of view while it shows its top: the
// form is scrolled to them when it opens on one and after every Save, an error as the saved message.
TEST(ProviderHostSettingsSheetView, TheStatusLinesAreScrolledIntoView) {
    SheetFixture f;
    // 520 by 640 pixels, shorter than the form, so the status lines start out below the visible
    // area.
    f.view->resize(520, 640);
    f.view->show();
    auto* scroll = f.view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Events are processed first so a pending scroll has happened; the label's rectangle, mapped
    // into the viewport, must lie wholly inside it.
    const auto inView = [&](QLabel* line) {
        QCoreApplication::processEvents();
        const QRect shown(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
        return line->isVisible() && scroll->viewport()->rect().contains(shown);
    };
    const std::string executable = f.configuration.executablePath;
    const std::string refused = "Select the Vintrel agent executable.";
    struct Case {
        const char* name;
        std::function<void()> act;
        QLabel* line;
        std::string text;
    };
    f.errorMessage = refused;  // a Start elsewhere refused the configuration
    // refresh makes the form read the refused message from the binding before the cases run.
    f.view->refresh();
    const std::vector<Case> cases = {
        {"opened again on the error",
         [&] {
             f.view->hide();
             f.view->show();
         },
         f.view->errorLabel(), refused},
        {"Save refusing the same again",
         [&] {
             // An empty executable path makes Save refuse with the same text as the earlier Start.
             f.configuration.executablePath = "";
             f.view->saveButton()->click();
         },
         f.view->errorLabel(), refused},
        {"saved",
         [&] {
             f.configuration.executablePath = executable;
             f.view->saveButton()->click();
         },
         f.view->saveMessageLabel(), host_settings::kSaveMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the top, so only the action itself can bring the line into view.
        scroll->verticalScrollBar()->setValue(0);
        c.act();
        EXPECT_EQ(text(c.line), c.text);
        EXPECT_TRUE(inView(c.line));
        scroll->verticalScrollBar()->setValue(0);
        EXPECT_FALSE(inView(c.line));  // the form is taller than the window: the scroll did it
    }
}

TEST(ProviderHostSettingsSheetView, TheProbeRunsInTheBackgroundAndStoresItsResult) {
    SheetFixture f;
    // The probe label stays hidden while there is neither a stored result nor a message.
    EXPECT_FALSE(f.view->probeLabel()->isVisibleTo(f.view.get()));  // no stored result, no message
    f.probe = [] { return measuredResult(2'000'000); };
    f.view->probeButton()->click();

    EXPECT_TRUE(f.view->probeRunning());
    EXPECT_EQ(f.view->probeButton()->text().toStdString(), "Measuring\u2026");
    EXPECT_FALSE(f.view->probeButton()->isEnabled());
    EXPECT_TRUE(f.view->probeProgress()->isVisibleTo(f.view.get()));
    // The measurement is still held, so nothing has been stored yet.
    EXPECT_FALSE(f.defaults->data(HostComputeCapacityProbeStore::kDefaultsKey).has_value());

    f.runBackground();
    EXPECT_FALSE(f.view->probeRunning());
    EXPECT_TRUE(f.view->probeButton()->isEnabled());
    EXPECT_EQ(f.view->probeButton()->text().toStdString(), "Measure compute capacity");
    EXPECT_EQ(HostComputeCapacityProbeStore().load(*f.defaults), measuredResult(2'000'000));
    EXPECT_EQ(f.view->probeResult(), measuredResult(2'000'000));
    EXPECT_EQ(text(f.view->probeLabel()), "Probe complete. Sustained reference set with a 15% haircut under peak.");

    // A form shown later reads the stored result, and its summary takes it into account.
    f.view = std::make_unique<ProviderHostSettingsSheetView>(f.queue, f.environment());
    EXPECT_EQ(text(f.view->probeLabel()), *host_settings::probeLine(std::nullopt, measuredResult(2'000'000)));
    const auto lines = host_settings::computeSummaryLines(
        f.configuration.effectiveRuntimeBudgets(false, measuredResult(2'000'000), "Apple M2 Pro"),
        f.configuration.effectiveRuntimeBudgets(true, measuredResult(2'000'000), "Apple M2 Pro"));
    EXPECT_EQ(text(f.view->computeSummaryLabel()), lines[0] + "\n" + lines[1] + "\n" + lines[2]);
}

TEST(ProviderHostSettingsSheetView, AFailedProbeOrStoreKeepsThePreviousResult) {
    SheetFixture f;
    // A result stored beforehand, loaded by appear(), is the one a failure must keep.
    HostComputeCapacityProbeStore().save(measuredResult(1'000'000), *f.defaults);
    f.view->appear();

    // The probe's exception text replaces the label, while the stored and shown results stay the
    // earlier ones.
    f.probe = []() -> HostComputeCapacityProbeResult { throw test::FixedError("The probe could not run."); };
    f.view->runProbe();
    f.runBackground();
    EXPECT_EQ(text(f.view->probeLabel()), "The probe could not run.");
    EXPECT_EQ(f.view->probeResult(), measuredResult(1'000'000));

    f.probe = [] { return measuredResult(3'000'000); };
    // The probe succeeds but storing it fails; the write failure's text is shown and the new
    // result is neither kept nor stored.
    f.defaults->failWrites = true;
    f.view->runProbe();
    f.runBackground();
    EXPECT_FALSE(f.view->probeRunning());
    EXPECT_EQ(text(f.view->probeLabel()), "No space left on device");
    EXPECT_EQ(f.view->probeResult(), measuredResult(1'000'000));
    f.defaults->failWrites = false;
    EXPECT_EQ(HostComputeCapacityProbeStore().load(*f.defaults), measuredResult(1'000'000));
}

TEST(ProviderHostSettingsSheetView, TheMeasurementNeverRunsOnTheMainThread) {
    test::HostSettingsFixture f;
    auto environment = f.environment();
    std::vector<std::thread> threads;
    // Each job runs on a real thread, so the probe sees a different thread id from the test's.
    environment.runInBackground = [&threads](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    std::atomic<bool> onMainThread{true};
    const auto mainThread = std::this_thread::get_id();
    environment.runProbe = [&] {
        onMainThread = std::this_thread::get_id() == mainThread;
        return measuredResult(2'000'000);
    };
    ProviderHostSettingsSheetView view(f.queue, environment);
    view.runProbe();
    // Drives the main queue until the view reports the probe finished, which needs the job's
    // posted completion to run; the threads are joined before the checks, as a joinable
    // std::thread must not be destroyed.
    EXPECT_TRUE(f.queue.runUntil([&view] { return !view.probeRunning(); }));
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(onMainThread);
    EXPECT_TRUE(HostComputeCapacityProbeStore().load(*f.defaults).has_value());
}

TEST(ProviderHostSettingsSheetView, ButtonsReportCloseAndAdvanced) {
    SheetFixture f;
    // The spies count each signal emission, one per button click.
    QSignalSpy closed(f.view.get(), &ProviderHostSettingsSheetView::closeRequested);
    QSignalSpy advanced(f.view.get(), &ProviderHostSettingsSheetView::advancedRequested);
    // An unsaved change before Close: the defaults must still hold no configuration afterwards.
    f.configuration.pauseOnBattery = false;
    f.view->closeButton()->click();
    f.view->advancedButton()->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(advanced.count(), 1);
    EXPECT_FALSE(f.defaults->data(AgentConfigurationStore::kDefaultsKey).has_value());  // Close stores nothing
    EXPECT_EQ(f.view->advancedButton()->text().toStdString(), "Advanced settings\u2026");
    // Save is the default button, so Return in the form triggers it.
    EXPECT_TRUE(f.view->saveButton()->isDefault());
}

}  // namespace
}  // namespace vintrel
