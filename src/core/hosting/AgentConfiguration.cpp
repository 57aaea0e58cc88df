/*
 * Holds the host agent's settings and the rules for them. defaults builds a starting configuration
 * from the main bundle and the machine's memory, and fromJson overlays a stored document on a
 * defaults configuration key by key. toJson writes every field under the key names fromJson reads.
 * validated checks fields in a fixed order and throws a ConfigurationError for the first one that
 * fails, returning an unchanged copy otherwise. applyingStorageSlider and effectiveRuntimeBudgets
 * derive disk and CPU budgets through the storage and compute policies, and the helpers above trim
 * text, check how a URL is spelled, and add without overflow.
 */
#include "core/hosting/AgentConfiguration.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include <unistd.h>

#include "BuildSettings.h"
#include "core/hosting/HostLogicalCPUTopology.h"
#include "core/hosting/HostStorageBudgetPolicy.h"
#include "core/platform/JsonFields.h"
#include "core/platform/SystemInfo.h"
#include "core/platform/Url.h"

namespace vintrel {

namespace {

// These media services are in every default service list and in the supported list.
const std::vector<std::string> kMediaServices = {
    "ffmpeg.stitch_export.v1",
    "ffmpeg.transcode.v1",
    "ffmpeg.caption_burn.v1",
    "ffmpeg.audio_mix.v1",
};
// This service is added to the defaults only on machines with at least the threshold below, but it
// is always supported.
constexpr const char* kLargeMemoryService = "q9.reference_480p.v1";
constexpr const char* kRemotionInspectService = "remotion.inspect.v1";
constexpr const char* kRemotionRenderService = "remotion.render.v1";
constexpr std::uint64_t kLargeMemoryThresholdBytes = 68'719'476'736ULL;  // 64 GiB

// Reports whether a white-space code point starts at position and sets length to its byte count.
// The caller must pass a position inside the text. ASCII spaces are one byte; the multi-byte
// encodings listed are matched byte for byte.
bool isWhiteSpaceOrNewline(const std::string& text, std::size_t position, std::size_t& length) {
    static const char* const kMultiByteSpaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    const char c = text[position];
    // The range '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        length = 1;
        return true;
    }
    for (const char* space : kMultiByteSpaces) {
        const std::string_view candidate(space);
        // compare clips the count at the end of the text, so a partial multi-byte sequence at the
        // end does not match.
        if (text.compare(position, candidate.size(), candidate) == 0) {
            length = candidate.size();
            return true;
        }
    }
    return false;
}

// The text without leading and trailing white space and newlines (ASCII and Unicode spaces).
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < text.size() && isWhiteSpaceOrNewline(text, begin, length)) begin += length;
    std::size_t end = text.size();
    while (end > begin) {
        // Step back over one code point (continuation bytes are 10xxxxxx) and test it.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isWhiteSpaceOrNewline(text, start, length) || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool isExistingDirectory(const std::string& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    return std::filesystem::is_directory(path, error);
}

// The scheme exactly as written is "http" or "https" (the parser lower-cases it) and the host is
// written in an authority: the parser also reads a host out of "https:///path" or "http:/host".
bool writesHttpSchemeAndAuthority(const std::string& text) {
    std::size_t authority = 0;
    if (text.rfind("https://", 0) == 0) {
        authority = 8;
    } else if (text.rfind("http://", 0) == 0) {
        authority = 7;
    } else {
        return false;
    }
    return authority < text.size() && text[authority] != '/' && text[authority] != '?' && text[authority] != '#';
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow needs both operands to have the same sign, so the sign of a tells which limit to
    // return: int64 max plus 1 gives max.
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

std::string AgentConfiguration::ConfigurationError::localizedDescription() const {
    // Each code maps to one fixed message, and the ranges quoted match the bounds checked in
    // validated.
    switch (code_) {
        case Code::invalidControlPlaneURL: return "Enter a valid HTTP or HTTPS control-plane URL.";
        case Code::missingAgentExecutable: return "Select the Vintrel agent executable.";
        case Code::invalidSlots: return "Execution slots must be between 1 and 4.";
        case Code::invalidDiskReserve: return "Keep at least 2 GB of disk free.";
        case Code::invalidServices: return "Enable at least one supported render service.";
        case Code::invalidRemotionProjectRoot:
            return "Choose an existing absolute project folder before enabling Remotion discovery or rendering.";
        case Code::invalidStorageBudget:
            return "Work storage must be at least 20 GB; cache 1\u201310,000 GB and scratch 2\u201310,000 GB.";
        case Code::invalidSchedule: return "Schedule hours must be whole local hours from 0 through 23.";
        case Code::invalidCpuBudget: return "CPU usage sliders must be between 5% and 100%.";
    }
    // Reached only for a code outside the enumeration; it gives an empty text.
    return {};
}

// The default constructor reads the current main bundle and the physical memory on every call.
AgentConfiguration::AgentConfiguration() : AgentConfiguration(defaults(MainBundle::current(), physicalMemoryBytes())) {}

AgentConfiguration::AgentConfiguration(std::string controlPlaneURL, std::string executablePath,
                                       std::vector<std::string> arguments, std::string region, std::int64_t maxSlots,
                                       std::int64_t minimumFreeDiskGB, bool launchAtLogin, bool pauseOnBattery,
                                       bool pauseOnThermalPressure, std::vector<std::string> enabledServices,
                                       std::string remotionProjectRoot, std::int64_t maxCacheGB,
                                       std::int64_t maxScratchGB, bool scheduleEnabled, std::int64_t scheduleStartHour,
                                       std::int64_t scheduleEndHour, std::int64_t allocatedWorkStorageGB,
                                       std::int64_t maxCpuPercentWhenIdle, std::int64_t maxCpuPercentWhenInUse,
                                       bool containerInstancesEnabled)
    : controlPlaneURL(std::move(controlPlaneURL)),
      executablePath(std::move(executablePath)),
      arguments(std::move(arguments)),
      region(std::move(region)),
      maxSlots(maxSlots),
      minimumFreeDiskGB(minimumFreeDiskGB),
      launchAtLogin(launchAtLogin),
      pauseOnBattery(pauseOnBattery),
      pauseOnThermalPressure(pauseOnThermalPressure),
      enabledServices(std::move(enabledServices)),
      remotionProjectRoot(std::move(remotionProjectRoot)),
      maxCacheGB(maxCacheGB),
      maxScratchGB(maxScratchGB),
      scheduleEnabled(scheduleEnabled),
      scheduleStartHour(scheduleStartHour),
      scheduleEndHour(scheduleEndHour),
      allocatedWorkStorageGB(allocatedWorkStorageGB),
      maxCpuPercentWhenIdle(maxCpuPercentWhenIdle),
      maxCpuPercentWhenInUse(maxCpuPercentWhenInUse),
      containerInstancesEnabled(containerInstancesEnabled) {}

AgentConfiguration AgentConfiguration::defaults(const MainBundle& bundle, std::uint64_t physicalMemoryBytes) {
    // The arguments are given in member order: region "us-east", 4 slots and 10 GB of free disk.
    // Login launch is off, battery and thermal pauses are on, and there is no Remotion root. Cache
    // is 40 and scratch 60, the schedule is off from 22 to 8, the allocation is 100, CPU is 70%
    // idle and 35% in use, and container instances are off. Cache plus scratch equals the
    // allocation.
    return AgentConfiguration(build::kDefaultControlPlaneURL, bundledAgentExecutablePath(bundle), {}, "us-east", 4,
                              10, false, true, true, defaultServices(physicalMemoryBytes), "", 40, 60, false, 22, 8,
                              100, 70, 35, false);
}

std::string AgentConfiguration::bundledAgentExecutablePath(const MainBundle& bundle) {
    const auto resources = bundle.resourcesDirectory();
    if (!resources) {
        // Without a resources directory the path is empty, which validated later reports as
        // missingAgentExecutable.
        return "";
    }
    const auto candidate = (*resources / "agent" / "vintrel-agent").string();
    // access with X_OK keeps the candidate only when this process may execute it; otherwise the
    // path is empty.
    return ::access(candidate.c_str(), X_OK) == 0 ? candidate : "";
}

// The physical memory is read again on every call.
std::vector<std::string> AgentConfiguration::defaultServices() { return defaultServices(physicalMemoryBytes()); }

std::vector<std::string> AgentConfiguration::defaultServices(std::uint64_t physicalMemoryBytes) {
    auto services = kMediaServices;
    // The test is >=, so exactly 64 GiB already adds the large-memory service.
    if (physicalMemoryBytes >= kLargeMemoryThresholdBytes) {
        services.emplace_back(kLargeMemoryService);
    }
    return services;
}

const std::vector<std::string>& AgentConfiguration::supportedServices() {
    // The list is built once, on first use, as the media services, the large-memory service, both
    // Remotion services and "ffmpeg.assemble.v1". The last three are supported but never
    // defaulted.
    static const std::vector<std::string> services = [] {
        auto list = kMediaServices;
        list.insert(list.end(), {kLargeMemoryService, kRemotionInspectService, kRemotionRenderService,
                                 "ffmpeg.assemble.v1"});
        return list;
    }();
    return services;
}

// Unknown memory counts as zero, so the large-memory service is then left out of the defaults.
std::uint64_t AgentConfiguration::physicalMemoryBytes() { return SystemInfo::physicalMemoryBytes().value_or(0); }

AgentConfiguration AgentConfiguration::fromJson(const nlohmann::json& json) {
    // The defaults come from the default constructor, which reads the bundle and memory.
    return fromJson(json, AgentConfiguration());
}

AgentConfiguration AgentConfiguration::fromJson(const nlohmann::json& json, const AgentConfiguration& defaults) {
    const JsonFields fields(json, JsonFields::Keys::exact);  // throws DecodingError unless an object
    AgentConfiguration result = defaults;
    // Reads key into target unless it is absent or null; a wrong type throws.
    const auto read = [&fields](const char* key, auto& target, auto reader) {
        if (!fields.hasValue(key)) {
            return false;
        }
        // The reader is called through a pointer to a JsonFields member. The return value tells
        // the caller whether the key was present.
        target = (fields.*reader)(key);
        return true;
    };
    // Keys missing from the document keep the values from defaults, so a partial document
    // overrides only what it names.
    read("controlPlaneURL", result.controlPlaneURL, &JsonFields::string);
    read("executablePath", result.executablePath, &JsonFields::string);
    read("arguments", result.arguments, &JsonFields::stringList);
    read("region", result.region, &JsonFields::string);
    read("maxSlots", result.maxSlots, &JsonFields::integer);
    read("minimumFreeDiskGB", result.minimumFreeDiskGB, &JsonFields::integer);
    read("launchAtLogin", result.launchAtLogin, &JsonFields::boolean);
    read("pauseOnBattery", result.pauseOnBattery, &JsonFields::boolean);
    read("pauseOnThermalPressure", result.pauseOnThermalPressure, &JsonFields::boolean);
    read("enabledServices", result.enabledServices, &JsonFields::stringList);
    read("remotionProjectRoot", result.remotionProjectRoot, &JsonFields::string);
    read("maxCacheGB", result.maxCacheGB, &JsonFields::integer);
    read("maxScratchGB", result.maxScratchGB, &JsonFields::integer);
    read("scheduleEnabled", result.scheduleEnabled, &JsonFields::boolean);
    read("scheduleStartHour", result.scheduleStartHour, &JsonFields::integer);
    read("scheduleEndHour", result.scheduleEndHour, &JsonFields::integer);
    // This runs after cache and scratch are read, so it uses the stored values: 5 and 8 give 13,
    // raised to 20, and 40 and 60 give 100. A present but null key also takes this path.
    if (!read("allocatedWorkStorageGB", result.allocatedWorkStorageGB, &JsonFields::integer)) {
        // Documents from before the allocation existed: the allocation that covers cache and scratch.
        // The sum saturates so that huge stored budgets cannot overflow; validation rejects them.
        result.allocatedWorkStorageGB = std::max<std::int64_t>(20, saturatingSum(result.maxCacheGB, result.maxScratchGB));
    }
    read("maxCpuPercentWhenIdle", result.maxCpuPercentWhenIdle, &JsonFields::integer);
    read("maxCpuPercentWhenInUse", result.maxCpuPercentWhenInUse, &JsonFields::integer);
    read("containerInstancesEnabled", result.containerInstancesEnabled, &JsonFields::boolean);
    return result;
}

nlohmann::ordered_json AgentConfiguration::toJson() const {
    // ordered_json writes the keys in this order. Empty strings and lists are written too, not
    // omitted.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["controlPlaneURL"] = controlPlaneURL;
    json["executablePath"] = executablePath;
    json["arguments"] = arguments;
    json["region"] = region;
    json["maxSlots"] = maxSlots;
    json["minimumFreeDiskGB"] = minimumFreeDiskGB;
    json["launchAtLogin"] = launchAtLogin;
    json["pauseOnBattery"] = pauseOnBattery;
    json["pauseOnThermalPressure"] = pauseOnThermalPressure;
    json["enabledServices"] = enabledServices;
    json["remotionProjectRoot"] = remotionProjectRoot;
    json["maxCacheGB"] = maxCacheGB;
    json["maxScratchGB"] = maxScratchGB;
    json["scheduleEnabled"] = scheduleEnabled;
    json["scheduleStartHour"] = scheduleStartHour;
    json["scheduleEndHour"] = scheduleEndHour;
    json["allocatedWorkStorageGB"] = allocatedWorkStorageGB;
    json["maxCpuPercentWhenIdle"] = maxCpuPercentWhenIdle;
    json["maxCpuPercentWhenInUse"] = maxCpuPercentWhenInUse;
    json["containerInstancesEnabled"] = containerInstancesEnabled;
    return json;
}

AgentConfiguration AgentConfiguration::validated() const {
    using Code = ConfigurationError::Code;
    const auto url = Url::parse(controlPlaneURL);
    // The text must spell an http or https authority, and the parser must also accept it with a
    // non-empty host. The order of the checks below decides which error is reported when several
    // fields are wrong.
    if (!writesHttpSchemeAndAuthority(controlPlaneURL) || !url || url->host().empty()) {
        throw ConfigurationError(Code::invalidControlPlaneURL);
    }
    // The path is trimmed only for this test: a path of only spaces counts as missing, while a
    // non-empty path is kept as written.
    if (trimmed(executablePath).empty()) {
        throw ConfigurationError(Code::missingAgentExecutable);
    }
    if (maxSlots < 1 || maxSlots > 4) {
        throw ConfigurationError(Code::invalidSlots);
    }
    if (minimumFreeDiskGB < 2) {
        throw ConfigurationError(Code::invalidDiskReserve);
    }
    const auto& supported = supportedServices();
    // The set detects duplicates: ["ffmpeg.transcode.v1", "ffmpeg.transcode.v1"] has one distinct
    // entry for two listed and fails.
    const std::set<std::string> distinct(enabledServices.begin(), enabledServices.end());
    const bool allSupported = std::all_of(enabledServices.begin(), enabledServices.end(), [&](const auto& service) {
        return std::find(supported.begin(), supported.end(), service) != supported.end();
    });
    if (enabledServices.empty() || distinct.size() != enabledServices.size() || !allSupported) {
        throw ConfigurationError(Code::invalidServices);
    }
    // A project root is required only when a Remotion service is enabled. It must start with '/'
    // and be an existing directory at the time of validation.
    const bool usesRemotion = distinct.count(kRemotionInspectService) > 0 || distinct.count(kRemotionRenderService) > 0;
    if (usesRemotion && (remotionProjectRoot.empty() || remotionProjectRoot.front() != '/' ||
                         !isExistingDirectory(remotionProjectRoot))) {
        throw ConfigurationError(Code::invalidRemotionProjectRoot);
    }
    // Cache may be 1 to 10,000 GB and scratch 2 to 10,000 GB; each end is inclusive.
    if (maxCacheGB < 1 || maxCacheGB > 10'000 || maxScratchGB < 2 || maxScratchGB > 10'000) {
        throw ConfigurationError(Code::invalidStorageBudget);
    }
    if (scheduleStartHour < 0 || scheduleStartHour > 23 || scheduleEndHour < 0 || scheduleEndHour > 23) {
        throw ConfigurationError(Code::invalidSchedule);
    }
    // The allocation shares the storage-budget error code but is checked after the schedule, so a
    // bad schedule is reported first.
    if (allocatedWorkStorageGB < 20 || allocatedWorkStorageGB > 10'000) {
        throw ConfigurationError(Code::invalidStorageBudget);
    }
    if (maxCpuPercentWhenIdle < 5 || maxCpuPercentWhenIdle > 100 || maxCpuPercentWhenInUse < 5 ||
        maxCpuPercentWhenInUse > 100) {
        throw ConfigurationError(Code::invalidCpuBudget);
    }
    // Validation changes nothing: it either throws or returns an identical copy.
    return *this;
}

AgentConfiguration AgentConfiguration::applyingStorageSlider(const HostStorageCapacitySnapshot& snapshot) const {
    // The budgets and the clamped allocation are both derived from the allocation as stored,
    // before it is clamped.
    const auto budgets = HostStorageBudgetPolicy::deriveAgentBudgets(allocatedWorkStorageGB, snapshot);
    AgentConfiguration copy = *this;
    copy.minimumFreeDiskGB = budgets.minimumFreeDiskGB;
    copy.maxScratchGB = budgets.maxScratchGB;
    copy.maxCacheGB = budgets.maxCacheGB;
    copy.allocatedWorkStorageGB = HostStorageBudgetPolicy::clampedAllocation(allocatedWorkStorageGB, snapshot);
    return copy;
}

HostComputeBudgetPolicy::ResolvedComputeBudget AgentConfiguration::effectiveRuntimeBudgets(
    bool userIsActivelyUsingMac, const std::optional<HostComputeCapacityProbeResult>& probe,
    const std::string& chipBrandString) const {
    // The CPU topology is read again on each call, and the CPU percentages come from this
    // configuration.
    auto budget = HostComputeBudgetPolicy::resolve(chipBrandString, HostLogicalCPUTopology::logicalCPUCount(),
                                                   HostLogicalCPUTopology::performanceLevel0LogicalCPUCount(),
                                                   maxCpuPercentWhenIdle, maxCpuPercentWhenInUse,
                                                   userIsActivelyUsingMac, probe);
    // The result never allows more slots than maxSlots, whatever the policy computed.
    budget.effectiveMaxSlots = std::min(budget.effectiveMaxSlots, maxSlots);
    return budget;
}

}  // namespace vintrel
