/*
 * Reads processor counts from the OS: the online logical CPU count from sysconf, and a
 * performance-core count from sysfs. The performance-core count tries the cpu_core PMU's CPU list
 * first and otherwise compares per-CPU cpu_capacity values. Every read or parse failure yields
 * nothing rather than an error.
 */
#include "core/hosting/HostLogicalCPUTopology.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vintrel {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    // An empty file fails getline and so counts as unreadable; the newline is not part of the
    // line.
    if (!stream || !std::getline(stream, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::int64_t> parseCount(const std::string& text) {
    // Only plain digits, at most 12 of them, pass, so stoll never meets a sign or space and never
    // overflows.
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoll(text);
}

bool isCPUFolderName(const std::string& name) {
    // At least one digit must follow "cpu", which skips siblings such as cpufreq and cpuidle.
    return name.size() > 3 && name.rfind("cpu", 0) == 0 &&
           std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Counts the CPUs of a kernel CPU list such as "0-7,16,18-19"; nothing when it is malformed.
std::optional<std::int64_t> countCPUList(const std::string& list) {
    std::int64_t total = 0;
    std::stringstream stream(list);
    std::string range;
    while (std::getline(stream, range, ',')) {
        while (!range.empty() && std::isspace(static_cast<unsigned char>(range.back()))) range.pop_back();
        if (range.empty()) continue;
        const auto dash = range.find('-');
        const auto first = parseCount(range.substr(0, dash));
        const auto last = dash == std::string::npos ? first : parseCount(range.substr(dash + 1));
        // A reversed range such as "5-3" or a bare "-" invalidates the whole list. "0-7,16,18-19"
        // adds 8, 1 and 2 for a total of 11.
        if (!first || !last || *last < *first) return std::nullopt;
        total += *last - *first + 1;
    }
    return total;
}

std::optional<std::int64_t> countFromCapacities(const std::filesystem::path& cpuRoot) {
    std::vector<std::int64_t> capacities;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cpuRoot, error)) {
        if (!isCPUFolderName(entry.path().filename().string())) continue;
        const auto line = firstLine(entry.path() / "cpu_capacity");
        if (!line) continue;
        if (const auto capacity = parseCount(*line)) capacities.push_back(*capacity);
    }
    if (capacities.empty()) return std::nullopt;
    const auto [smallest, largest] = std::minmax_element(capacities.begin(), capacities.end());
    // Equal capacities mean a uniform CPU. Otherwise the result counts the CPUs with the top
    // value, so {1024, 1024, 512, 512} gives 2.
    if (*smallest == *largest) return std::nullopt;
    return std::count(capacities.begin(), capacities.end(), *largest);
}

// Intel hybrid processors register one PMU per core kind; cpu_core lists the performance cores
// ("0-11"). A uniform processor has a single "cpu" PMU instead.
std::optional<std::int64_t> countFromHybridPMU(const std::filesystem::path& devicesRoot) {
    const auto line = firstLine(devicesRoot / "cpu_core" / "cpus");
    if (!line) return std::nullopt;
    return countCPUList(*line);
}

}  // namespace

std::int64_t HostLogicalCPUTopology::logicalCPUCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<std::int64_t>(online);
    // sysconf returns -1 on failure and hardware_concurrency returns 0 when unknown, so the result
    // is at least 1.
    return std::max<std::int64_t>(1, std::thread::hardware_concurrency());
}

std::optional<std::int64_t> HostLogicalCPUTopology::performanceLevel0LogicalCPUCount() {
    return performanceCoreCount("/sys/devices");
}

std::optional<std::int64_t> HostLogicalCPUTopology::performanceCoreCount(const std::filesystem::path& devicesRoot) {
    auto count = countFromHybridPMU(devicesRoot);
    // A PMU list that is missing, malformed or counts zero CPUs falls through to the capacity
    // comparison.
    if (!count || *count <= 0) count = countFromCapacities(devicesRoot / "system" / "cpu");
    if (count && *count > 0) return count;
    return std::nullopt;
}

}  // namespace vintrel
