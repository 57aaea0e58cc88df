#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/HostStatusPresentation.h"
#include "app/SoftwareUpdateServices.h"
#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/connectivity/KeyringState.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "core/hosting/AgentConfiguration.h"
#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"
#include "core/platform/SecretStore.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

class AgentSupervisor;

// A two-way link to a value the application owns: the settings views read it when they draw and
// write every edit straight back.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// What a successful pairing claim returned, as far as the settings show it.
struct PairingClaim {
    std::string deviceToken;
    std::string hostname;
    std::string region;
    // The control plane re-attached an earlier device record.
    bool recovered = false;
};

// The agent supervisor as the advanced settings use it. Called on the main thread only.
struct SupervisorControls {
    std::function<HostPhase()> state;
    // The newest log lines, oldest first.
    std::function<std::vector<std::string>()> recentLogs;
    // Starts the agent with the configuration and the credential's token (the application's own
    // credential, read by readKeyring just before); the supervisor's errors go to the error line when
    // they arrive, and it throws when the start fails at once or the credential refuses it.
    std::function<void(const AgentConfiguration&, const std::string&)> start;
    // Asks a running agent to finish its job and exit; without one, sets stopped.
    std::function<void()> stop;
};

// Everything the settings views reach outside themselves. Unset members take the real ones
// (withDefaults); tests pass fakes.
struct HostSettingsEnvironment {
    // The application's configuration, device token and error line. Unset configuration: a copy
    // loaded from the user defaults and owned by this environment.
    Binding<AgentConfiguration> configuration;
    Binding<std::string> deviceToken;
    Binding<std::optional<std::string>> errorMessage;
    // What the keyring said at its last read; unset: as the device token says (paired when one is
    // held, else not paired).
    std::function<KeyringState()> keyringState;
    // Told on the main thread when a keyring write failed for the keyring's sake (locked, not
    // answering, ...), so that what the views say of the keyring follows; unset: nothing.
    std::function<void(KeyringState)> keyringFailed;
    // Reads the keyring into the application's credential in the background, then runs then on the
    // main thread once it answered (keyringState and the device token then say what it holds now);
    // when it did not answer, the error line says so and then never runs. Unset: then runs at once.
    std::function<void(std::function<void()> then)> readKeyring;

    // Runs a blocking job on another thread: the application's BackgroundJobs runner. Required.
    std::function<void(std::function<void()>)> runInBackground;
    // The standard user defaults.
    std::shared_ptr<UserDefaults> userDefaults;
    // The keyring holding the device token; nullptr: the user's keyring.
    std::shared_ptr<SecretStore> secrets;
    // The volume holding the home folder.
    std::function<HostStorageCapacitySnapshot()> storageSnapshot;
    // The processor brand string of a fresh hardware snapshot.
    std::function<std::string()> chipBrandString;
    // One blocking capacity probe (1200 ms, 15 % haircut, one worker per online processor).
    std::function<HostComputeCapacityProbeResult()> runProbe;
    // Registers or unregisters the login item; throws SystemError.
    std::function<void(bool)> setLaunchAtLogin;
    // Exchanges a pairing code for a device token (blocking; runs off the main thread). Throws the
    // enrollment client's errors.
    using ClaimPairing = std::function<PairingClaim(const std::string& controlPlaneURL, const std::string& pairingCode,
                                                    const std::string& agentVersion)>;
    ClaimPairing claimPairing;
    // The agent supervisor. Unset members: stopped, no log lines, and no start or stop.
    SupervisorControls supervisor;
    // The running application's version: the bundle's short version string, else "0.1.0".
    std::function<std::string()> runningAppVersion;
    // The update checker, installer and hand-over of the software-update section; the section
    // fills unset members with the real ones.
    SoftwareUpdateServices softwareUpdates;
    // Asks the operator for a file (the agent executable) or a folder (the Remotion project);
    // nothing when cancelled. The argument is the current path.
    std::function<std::optional<std::string>(const std::string&)> chooseFile;
    std::function<std::optional<std::string>(const std::string&)> chooseFolder;

    // Fills the unset members with the real ones; throws std::invalid_argument without
    // runInBackground, which has no stand-in.
    static HostSettingsEnvironment withDefaults(HostSettingsEnvironment environment);

    // Applies one edit to the application's configuration (read, change, write back).
    void editConfiguration(const std::function<void(AgentConfiguration&)>& change) const;

    // The controls of the application's supervisor (held strongly); start failures go to errorMessage.
    static SupervisorControls supervisorControls(std::shared_ptr<AgentSupervisor> supervisor,
                                                 Binding<std::optional<std::string>> errorMessage);

    // The claim of an enrollment client.
    static ClaimPairing enrollmentClaim(ProviderEnrollmentClient client);

    // The device-token store every settings action uses (service: the bundle identifier).
    KeychainDeviceTokenStore tokenStore() const;
};

}  // namespace vintrel
