/*
 * Turns host settings state into the exact strings and small models the settings views show, and
 * turns the arguments field and the service switches back into configuration values. The functions
 * depend only on their arguments, except probeLine, which also reads the local time zone, and
 * settingService, which orders by AgentConfiguration::supportedServices(). Storage figures are
 * rounded, while probe figures are truncated. argumentsText writes the field that
 * argumentsFromText reads back.
 */
#include "app/HostSettingsPresentation.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "core/platform/LocaleText.h"

namespace vintrel::host_settings {

namespace {

// llround rounds halves away from zero, so 12.5 gives "13" and 12.4 gives "12".
std::string wholeNumber(double value) { return std::to_string(std::llround(value)); }

// Whole part of a non-negative measurement, as a cast to an integer truncates it.
std::string truncated(double value) { return std::to_string(static_cast<long long>(value)); }

// For example, a budget of 2 slots and 6 threads after "Idle → " gives "Idle → 2 slot(s), 6
// threads".
std::string budgetLine(const char* lead, const HostComputeBudgetPolicy::ResolvedComputeBudget& budget) {
    return lead + std::to_string(budget.effectiveMaxSlots) + " slot(s), " +
           std::to_string(budget.effectiveRunnerThreadCount) + " threads";
}

// remotionEnabled checks against both entries.
constexpr const char* kRemotionServices[] = {"remotion.inspect.v1", "remotion.render.v1"};

}  // namespace

std::string availableStorageText(const HostStorageCapacitySnapshot& snapshot) {
    return wholeNumber(snapshot.freeSpaceGB) + " GB free of " + wholeNumber(snapshot.totalCapacityGB) + " GB";
}

std::string recommendedStorageCaption(const HostStorageCapacitySnapshot& snapshot) {
    return "Recommended " + std::to_string(snapshot.recommendedMinimumWorkAllocationGB) + "\u2013" +
           std::to_string(snapshot.recommendedMaximumWorkAllocationGB) + " GB. Vintrel keeps ~" +
           std::to_string(snapshot.recommendedSystemReserveGB) + " GB free for Linux.";
}

std::vector<std::string> computeSummaryLines(const HostComputeBudgetPolicy::ResolvedComputeBudget& idle,
                                             const HostComputeBudgetPolicy::ResolvedComputeBudget& inUse) {
    // The Apple fallback class already says "(estimated)"; other processors' names do not.
    const bool saysEstimated = idle.chipClass.ends_with("(estimated)");
    // The suffix is added only when the match was not exact and the name does not already carry
    // it, so it never appears twice. Chip "X" without an exact match gives "Detected chip: X
    // (estimated)".
    return {"Detected chip: " + idle.chipClass + (idle.matchedChipClassExactly || saysEstimated ? "" : " (estimated)"),
            budgetLine("Idle \u2192 ", idle), budgetLine("In use \u2192 ", inUse)};
}

std::optional<std::string> probeLine(const std::optional<std::string>& probeMessage,
                                     const std::optional<HostComputeCapacityProbeResult>& probeResult,
                                     const QLocale& locale) {
    // A set message wins even when a stored result also exists.
    if (probeMessage) {
        return probeMessage;
    }
    if (!probeResult) {
        return std::nullopt;
    }
    // The time is converted to milliseconds since the epoch, which is the form both formatters
    // below take.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(probeResult->measuredAt.time_since_epoch()).count();
    // When the locale formatter yields nothing, the local time is shown in ISO 8601 form instead.
    const std::string measured = locale_text::formatAbbreviatedDateTime(milliseconds, locale.name().toStdString())
                                     .value_or(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(Qt::ISODate).toStdString());
    // Both figures are truncated. A result of 1234.9 ops/s with a 0.25 haircut gives "1234 ops/s
    // after 25% haircut."
    return "Last probe " + measured + ": sustained reference " +
           truncated(probeResult->sustainedReferenceOperationsPerSecond) + " ops/s after " +
           truncated(probeResult->sustainedLoadHaircutFraction * 100) + "% haircut.";
}

std::string probeCompleteMessage(const HostComputeCapacityProbeResult& result) {
    return "Probe complete. Sustained reference set with a " + truncated(result.sustainedLoadHaircutFraction * 100) +
           "% haircut under peak.";
}

std::string serviceLabel(const std::string& identifier) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"ffmpeg.stitch_export.v1", "Stitch and export"},
        {"ffmpeg.transcode.v1", "Video transcode"},
        {"ffmpeg.caption_burn.v1", "Caption burn-in"},
        {"ffmpeg.audio_mix.v1", "Audio mix"},
        {"remotion.inspect.v1", "Remotion metadata discovery"},
        {"remotion.render.v1", "Remotion frame-range rendering"},
        {"ffmpeg.assemble.v1", "Distributed render assembly"},
    };
    // This is a linear search over seven pairs, and the first matching identifier wins.
    for (const auto& [id, title] : kLabels) {
        if (identifier == id) {
            return title;
        }
    }
    return identifier;
}

std::vector<std::string> settingService(std::vector<std::string> enabledServices, const std::string& identifier,
                                        bool enabled) {
    if (enabled) {
        // This check keeps an identifier that is switched on twice in the list only once.
        if (std::find(enabledServices.begin(), enabledServices.end(), identifier) == enabledServices.end()) {
            enabledServices.push_back(identifier);
        }
    } else {
        // std::erase removes every copy of the identifier.
        std::erase(enabledServices, identifier);
    }
    const auto& supported = AgentConfiguration::supportedServices();
    // An identifier missing from the supported list gets the list's size as its position, so it
    // sorts after every known one. Because stable_sort is used, unknown identifiers keep their
    // relative order. With supported [a, b, c], the list [x, c, a] becomes [a, c, x].
    const auto position = [&supported](const std::string& id) {
        return std::find(supported.begin(), supported.end(), id) - supported.begin();
    };
    std::stable_sort(enabledServices.begin(), enabledServices.end(),
                     [&position](const std::string& a, const std::string& b) { return position(a) < position(b); });
    return enabledServices;
}

bool remotionEnabled(const std::vector<std::string>& enabledServices) {
    // An empty list gives false.
    return std::any_of(enabledServices.begin(), enabledServices.end(), [](const std::string& id) {
        return id == kRemotionServices[0] || id == kRemotionServices[1];
    });
}

std::string hourLabel(int hour, const QLocale& locale) {
    // Hour 0 maps to 12 AM, 12 to 12 PM, and 13 to 1 PM. The number and the period are joined with
    // no space.
    const int clockHour = hour % 12 == 0 ? 12 : hour % 12;
    const QString period = hour < 12 ? locale.amText() : locale.pmText();
    return (QString::number(clockHour) + period).toStdString();
}

std::string argumentsText(const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // The separator goes before every argument but the first, so there is no trailing line
        // feed, and an empty list gives "".
        text += (index == 0 ? "" : "\n") + arguments[index];
    }
    return text;
}

std::vector<std::string> argumentsFromText(const std::string& text) {
    std::vector<std::string> arguments;
    std::string piece;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // A CR LF pair is one character of the text and no line break between arguments.
        if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) {
            // Consecutive line feeds produce empty pieces, which are skipped, so "a\n\nb" reads as
            // ["a", "b"].
            if (!piece.empty()) {
                arguments.push_back(piece);
            }
            piece.clear();
        } else {
            piece += text[index];
        }
    }
    // The last argument has no line feed after it, so it is flushed here.
    if (!piece.empty()) {
        arguments.push_back(piece);
    }
    return arguments;
}

std::string pairingMessage(const PairingClaim& claim) {
    // A recovered claim's message names only the host and leaves out the region.
    if (claim.recovered) {
        return "Credential recovered for " + claim.hostname + ". The prior credential is no longer valid.";
    }
    return "Paired as " + claim.hostname + " in " + claim.region + ".";
}

bool pairingCodeIsFilled(const std::string& code) {
    // trimmed() drops white space at both ends, so "  \n" counts as empty.
    return !QString::fromStdString(code).trimmed().isEmpty();
}

std::string recentLogText(const std::vector<std::string>& lines) {
    const std::size_t first = lines.size() > kShownLogLineCount ? lines.size() - kShownLogLineCount : 0;
    std::string text;
    for (std::size_t index = first; index < lines.size(); ++index) {
        text += (index == first ? "" : "\n") + lines[index];
    }
    return text;
}

SupervisorButtonStates supervisorButtonStates(HostPhase phase) {
    const bool stopped = phase == HostPhase::stopped;
    // Only stopped enables Start. Every other phase, including failed, enables Stop instead.
    return {stopped, !stopped};
}

CredentialRow credentialRow(const std::string& deviceToken, KeyringState keyring) {
    switch (keyring) {
        case KeyringState::locked:
        case KeyringState::notAnswering:
        case KeyringState::noService:
        case KeyringState::unreadable:
        case KeyringState::notText:
            // A token held from an earlier read does not make an unreadable keyring paired, and an
            // item that holds no text is there but cannot be used.
            return {CredentialRow::Kind::keyring, keyringStateSentence(keyring), "exclamationmark.triangle.fill"};
        case KeyringState::reading:
            // While the keyring is still being read, a held token shows as paired; the reading
            // sentence appears only when there is no token.
            if (deviceToken.empty()) return {CredentialRow::Kind::keyring, keyringStateSentence(keyring), "key.slash"};
            break;
        case KeyringState::paired:
        case KeyringState::notPaired:
        case KeyringState::notDeviceToken:
            break;
    }
    // For paired, notPaired and notDeviceToken the token alone decides, so a paired keyring with
    // an empty token still reads "Not paired".
    if (!deviceToken.empty()) return {CredentialRow::Kind::paired, "Paired", "checkmark.circle.fill"};
    return {CredentialRow::Kind::notPaired, "Not paired", "key.slash"};
}

}  // namespace vintrel::host_settings
