#pragma once

#include <QLocale>

#include <optional>
#include <string>
#include <vector>

#include "app/HostSettingsEnvironment.h"
#include "app/HostStatusPresentation.h"
#include "core/hosting/HostComputeBudgetPolicy.h"
#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"

namespace vintrel::host_settings {

// The exact texts the settings views show.
inline constexpr const char* kSaveMessage = "Saved. Restart the host for slot/thread changes to take effect.";
inline constexpr const char* kForgetMessage =
    "Local credential removed. To end the enrollment, revoke the device in the provider dashboard.";
// How many of the supervisor's log lines the advanced settings show.
inline constexpr std::size_t kShownLogLineCount = 80;

// "<free> GB free of <total> GB", both rounded to whole numbers.
std::string availableStorageText(const HostStorageCapacitySnapshot& snapshot);
// "Recommended <min>–<max> GB. Vintrel keeps ~<reserve> GB free for Linux."
std::string recommendedStorageCaption(const HostStorageCapacitySnapshot& snapshot);

// The three lines of the compute summary for the idle and in-use budgets.
std::vector<std::string> computeSummaryLines(const HostComputeBudgetPolicy::ResolvedComputeBudget& idle,
                                             const HostComputeBudgetPolicy::ResolvedComputeBudget& inUse);

// The probe line: the message when set, else "Last probe ..." of a stored result, else nothing.
std::optional<std::string> probeLine(const std::optional<std::string>& probeMessage,
                                     const std::optional<HostComputeCapacityProbeResult>& probeResult,
                                     const QLocale& locale = QLocale());
// "Probe complete. Sustained reference set with a <haircut>% haircut under peak."
std::string probeCompleteMessage(const HostComputeCapacityProbeResult& result);

// The title of a service identifier; an identifier without one is shown as itself.
std::string serviceLabel(const std::string& identifier);
// The enabled services after switching identifier on (appended once) or off (every copy removed),
// ordered as the supported services are listed. Identifiers not in that list keep their order
// after the known ones.
std::vector<std::string> settingService(std::vector<std::string> enabledServices, const std::string& identifier,
                                        bool enabled);
// Whether either Remotion service is enabled (the project folder is then asked for).
bool remotionEnabled(const std::vector<std::string>& enabledServices);

// The title of a local hour (0...23) in the locale's 12-hour form "ha": "12AM", "1PM", ...
std::string hourLabel(int hour, const QLocale& locale = QLocale());

// The arguments field: one argument per line. Reading splits at each line feed that is not part
// of a CR LF pair and drops empty pieces; nothing is trimmed.
std::string argumentsText(const std::vector<std::string>& arguments);
std::vector<std::string> argumentsFromText(const std::string& text);

// The "Device credential" row: "Paired" while a token is held, "Not paired" without one, and
// what the keyring said instead when it did not answer, holds an item that is not text, or is still
// being read with no token.
struct CredentialRow {
    enum class Kind { paired, notPaired, keyring };
    Kind kind = Kind::notPaired;
    std::string text;
    std::string symbol;  // "checkmark.circle.fill", "key.slash" or "exclamationmark.triangle.fill"
    bool operator==(const CredentialRow&) const = default;
};
CredentialRow credentialRow(const std::string& deviceToken, KeyringState keyring);

// "Credential recovered for <host>. ..." when recovered, else "Paired as <host> in <region>."
std::string pairingMessage(const PairingClaim& claim);
// Whether a pairing code holds anything besides white space and line breaks.
bool pairingCodeIsFilled(const std::string& code);

// The last 80 log lines, oldest first, joined with line feeds.
std::string recentLogText(const std::vector<std::string>& lines);

// Which of "Start host" and "Stop after current job" is enabled in a supervisor state.
struct SupervisorButtonStates {
    bool start = false;
    bool stop = false;
    bool operator==(const SupervisorButtonStates&) const = default;
};
SupervisorButtonStates supervisorButtonStates(HostPhase phase);

}  // namespace vintrel::host_settings
