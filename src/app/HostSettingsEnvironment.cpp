/*
 * Supplies the real services behind HostSettingsEnvironment. withDefaults fills each unset member
 * with a working implementation, in an order where later defaults can use earlier ones. Values the
 * environment owns itself live in ownedBinding's shared storage. supervisorControls adapts an
 * AgentSupervisor to the controls the settings call. enrollmentClaim wraps an enrollment client as
 * a claim function, and tokenStore builds the device-token store over secrets.
 */
#include "app/HostSettingsEnvironment.h"

#include <QFileDialog>

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/ErrorText.h"
#include "app/SupervisorStatus.h"
#include "core/connectivity/HostHardwareSnapshot.h"
#include "core/hosting/AgentConfigurationStore.h"
#include "core/hosting/AgentSupervisor.h"
#include "core/hosting/HostComputeCapacityProbe.h"
#include "core/hosting/LaunchAtLoginController.h"
#include "core/platform/FileUserDefaults.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/MainBundle.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

// The default capacity probe runs for 1200 ms with a 0.15 haircut.
constexpr std::int64_t kProbeDurationMilliseconds = 1200;
constexpr double kProbeHaircut = 0.15;

template <typename T>
Binding<T> ownedBinding(T initial) {
    // Both lambdas capture the same shared_ptr, so every copy of the binding reads and writes one
    // value, which lives as long as any copy does.
    auto value = std::make_shared<T>(std::move(initial));
    return {[value] { return *value; }, [value](const T& next) { *value = next; }};
}

std::optional<std::string> chosenPath(const QString& path) {
    // An empty path from the file dialog means it was cancelled, so nothing is returned.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path.toStdString();
}

std::string bundleShortVersion() {
    const auto bundle = MainBundle::current().bundleDirectory();
    if (bundle) {
        try {
            const auto info = PropertyList::readFile(BundleLayout::infoPropertyList(*bundle));
            // A missing or empty version string falls through to the fallback, just as a missing
            // bundle does.
            if (const auto version = info.string("CFBundleShortVersionString"); version && !version->empty()) {
                return *version;
            }
        } catch (const std::exception&) {
            // An unreadable Info.plist gives the fallback version, as a missing one does.
        }
    }
    return "0.1.0";
}

}  // namespace

HostSettingsEnvironment HostSettingsEnvironment::withDefaults(HostSettingsEnvironment environment) {
    if (!environment.userDefaults) {
        // The user defaults are filled first, because the default configuration below loads from
        // them.
        environment.userDefaults = std::make_shared<FileUserDefaults>(Paths::userDefaultsFile());
    }
    if (!environment.configuration.get) {
        // The configuration is loaded once, here; later changes to the user defaults do not reach
        // this binding.
        environment.configuration = ownedBinding(AgentConfigurationStore().load(*environment.userDefaults));
    }
    if (!environment.deviceToken.get) {
        environment.deviceToken = ownedBinding(std::string());
    }
    if (!environment.errorMessage.get) {
        environment.errorMessage = ownedBinding(std::optional<std::string>());
    }
    if (!environment.keyringState) {
        // This captures the deviceToken getter after its default was filled, so the state follows
        // the token held at each call.
        environment.keyringState = [token = environment.deviceToken.get] {
            return token().empty() ? KeyringState::notPaired : KeyringState::paired;
        };
    }
    if (!environment.readKeyring) {
        // Without a keyring reader, the continuation runs synchronously on the calling thread.
        environment.readKeyring = [](std::function<void()> then) { then(); };
    }
    if (!environment.runInBackground) {
        // The application's BackgroundJobs is the one owner of background work: quitting closes
        // it. A second, global pool would outlive that and run jobs against a closed host.
        throw std::invalid_argument("The settings need the application's background runner.");
    }
    if (!environment.storageSnapshot) {
        environment.storageSnapshot = [] { return HostStorageCapacitySnapshot::current(Paths::home().string()); };
    }
    if (!environment.chipBrandString) {
        environment.chipBrandString = [] { return HostHardwareSnapshot::current().chip; };
    }
    if (!environment.runProbe) {
        environment.runProbe = [] {
            const auto chip = HostHardwareSnapshot::current().chip;
            // sysconf returns -1 on error; the max below keeps the probe at one worker or more.
            const auto online = static_cast<std::int64_t>(::sysconf(_SC_NPROCESSORS_ONLN));
            return HostComputeCapacityProbe::runSynchronousProbe(kProbeDurationMilliseconds, kProbeHaircut, chip,
                                                                 std::max<std::int64_t>(online, 1));
        };
    }
    if (!environment.setLaunchAtLogin) {
        environment.setLaunchAtLogin = [](bool enabled) { LaunchAtLoginController::setEnabled(enabled); };
    }
    if (!environment.claimPairing) {
        // The default claim uses a default-constructed enrollment client.
        environment.claimPairing = enrollmentClaim(ProviderEnrollmentClient());
    }
    if (!environment.supervisor.state) {
        environment.supervisor.state = [] { return HostPhase::stopped; };
    }
    if (!environment.supervisor.recentLogs) {
        environment.supervisor.recentLogs = [] { return std::vector<std::string>(); };
    }
    if (!environment.runningAppVersion) {
        environment.runningAppVersion = bundleShortVersion;
    }
    if (!environment.chooseFile) {
        environment.chooseFile = [](const std::string& current) {
            // Passing a null parent makes the dialog a top-level window.
            return chosenPath(QFileDialog::getOpenFileName(nullptr, QStringLiteral("Agent executable"),
                                                           QString::fromStdString(current)));
        };
    }
    if (!environment.chooseFolder) {
        environment.chooseFolder = [](const std::string& current) {
            return chosenPath(QFileDialog::getExistingDirectory(nullptr,
                                                                QStringLiteral("Operator-controlled Remotion project folder"),
                                                                QString::fromStdString(current)));
        };
    }
    return environment;
}

void HostSettingsEnvironment::editConfiguration(const std::function<void(AgentConfiguration&)>& change) const {
    // The configuration is read, changed and written back; set is called even when the change
    // leaves the value as it was.
    auto edited = configuration.get();
    change(edited);
    configuration.set(edited);
}

SupervisorControls HostSettingsEnvironment::supervisorControls(std::shared_ptr<AgentSupervisor> supervisor,
                                                               Binding<std::optional<std::string>> errorMessage) {
    SupervisorControls controls;
    // Each lambda holds the shared_ptr, so the supervisor lives as long as any of these controls.
    controls.state = [supervisor] { return hostPhase(supervisor->state()); };
    controls.recentLogs = [supervisor] {
        const auto& lines = supervisor->recentLogs();
        // The log lines are copied into a fresh vector on each call.
        return std::vector<std::string>(lines.begin(), lines.end());
    };
    controls.start = [supervisor, errorMessage](const AgentConfiguration& configuration,
                                                const std::string& deviceToken) {
        supervisor->start(configuration, deviceToken, [errorMessage](const AgentSupervisor::StartResult& result) {
            // Only a failed outcome writes the error line; any other outcome leaves it as it was.
            if (result.outcome == AgentSupervisor::StartResult::Outcome::failed) {
                errorMessage.set(errorText(result.error));
            }
        });
    };
    controls.stop = [supervisor] { supervisor->stop(); };
    return controls;
}

HostSettingsEnvironment::ClaimPairing HostSettingsEnvironment::enrollmentClaim(ProviderEnrollmentClient client) {
    // The client is moved into the lambda, and every claim call uses that one copy.
    return [client = std::move(client)](const std::string& url, const std::string& code, const std::string& version) {
        const auto result = client.claim(url, code, version);
        // Only the token, hostname, region and recovered flag of the result are passed on.
        return PairingClaim{result.deviceToken, result.device.hostname, result.device.region, result.recovered};
    };
}

KeychainDeviceTokenStore HostSettingsEnvironment::tokenStore() const {
    return KeychainDeviceTokenStore(KeychainDeviceTokenStore::kDefaultService, secrets);
}

}  // namespace vintrel
