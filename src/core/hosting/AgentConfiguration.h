#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hosting/HostComputeBudgetPolicy.h"
#include "core/hosting/HostComputeCapacityProbeResult.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"
#include "core/platform/Error.h"
#include "core/platform/MainBundle.h"

namespace vintrel {

// The operator's persisted host settings: control plane, agent program, slots, CPU and disk
// budgets, pause policies, render services, schedule and container instances. GB = 2^30 bytes.
class AgentConfiguration {
public:
    // A rule of validated() that the configuration breaks; the message is the operator-facing text.
    class ConfigurationError : public Error {
    public:
        enum class Code {
            invalidControlPlaneURL,
            missingAgentExecutable,
            invalidSlots,
            invalidDiskReserve,
            invalidServices,
            invalidRemotionProjectRoot,
            invalidStorageBudget,
            invalidSchedule,
            invalidCpuBudget,
        };

        explicit ConfigurationError(Code code) : code_(code) {}
        Code code() const noexcept { return code_; }
        std::string localizedDescription() const override;
        friend bool operator==(const ConfigurationError& a, const ConfigurationError& b) { return a.code_ == b.code_; }

    private:
        Code code_;
    };

    std::string controlPlaneURL;
    std::string executablePath;
    std::vector<std::string> arguments;
    std::string region;
    std::int64_t maxSlots;
    std::int64_t minimumFreeDiskGB;
    bool launchAtLogin;
    bool pauseOnBattery;
    bool pauseOnThermalPressure;
    std::vector<std::string> enabledServices;
    std::string remotionProjectRoot;
    std::int64_t maxCacheGB;
    std::int64_t maxScratchGB;
    bool scheduleEnabled;
    std::int64_t scheduleStartHour;
    std::int64_t scheduleEndHour;
    std::int64_t allocatedWorkStorageGB;
    std::int64_t maxCpuPercentWhenIdle;
    std::int64_t maxCpuPercentWhenInUse;
    bool containerInstancesEnabled;

    // The default configuration of this host: the bundled agent of the main bundle and the
    // services this host's memory supports.
    AgentConfiguration();

    // Memberwise, in field order.
    AgentConfiguration(std::string controlPlaneURL, std::string executablePath, std::vector<std::string> arguments,
                       std::string region, std::int64_t maxSlots, std::int64_t minimumFreeDiskGB, bool launchAtLogin,
                       bool pauseOnBattery, bool pauseOnThermalPressure, std::vector<std::string> enabledServices,
                       std::string remotionProjectRoot, std::int64_t maxCacheGB, std::int64_t maxScratchGB,
                       bool scheduleEnabled, std::int64_t scheduleStartHour, std::int64_t scheduleEndHour,
                       std::int64_t allocatedWorkStorageGB, std::int64_t maxCpuPercentWhenIdle,
                       std::int64_t maxCpuPercentWhenInUse, bool containerInstancesEnabled);

    // The default configuration for a given bundle and physical memory size.
    static AgentConfiguration defaults(const MainBundle& bundle, std::uint64_t physicalMemoryBytes);

    // <resources>/agent/vintrel-agent when that file exists and the user may execute it, else "".
    static std::string bundledAgentExecutablePath(const MainBundle& bundle);

    // The four media services, plus the large-memory service on a host with at least 64 GiB.
    static std::vector<std::string> defaultServices();
    static std::vector<std::string> defaultServices(std::uint64_t physicalMemoryBytes);
    // Every service identifier validation accepts, in display order.
    static const std::vector<std::string>& supportedServices();
    // This host's installed memory in bytes (SystemInfo::physicalMemoryBytes), 0 when unknown.
    static std::uint64_t physicalMemoryBytes();

    // Lenient decoding over the defaults of this host: absent or null keys take their default, a
    // present value of the wrong type (or a document that is no object) throws DecodingError, unknown
    // keys are ignored.
    static AgentConfiguration fromJson(const nlohmann::json& json);
    // The same, over the given default configuration.
    static AgentConfiguration fromJson(const nlohmann::json& json, const AgentConfiguration& defaults);
    // All 20 keys in field order.
    nlohmann::ordered_json toJson() const;

    // An unchanged copy when every rule holds; throws the ConfigurationError of the first rule broken.
    AgentConfiguration validated() const;

    // A copy whose disk budgets are derived from the allocation and the volume, with the
    // allocation clamped into the snapshot's range.
    AgentConfiguration applyingStorageSlider(const HostStorageCapacitySnapshot& snapshot) const;

    // The compute budget of this configuration on this host, its slots capped at maxSlots.
    HostComputeBudgetPolicy::ResolvedComputeBudget effectiveRuntimeBudgets(
        bool userIsActivelyUsingMac, const std::optional<HostComputeCapacityProbeResult>& probe,
        const std::string& chipBrandString) const;

    friend bool operator==(const AgentConfiguration&, const AgentConfiguration&) = default;
};

}  // namespace vintrel
