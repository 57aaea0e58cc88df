#include "core/platform/ProcessIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "core/platform/AtomicFile.h"

namespace vintrel {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    const auto bytes = atomic_file::readRegularFile(path, 4096);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Field 22 of /proc/<pid>/stat. The command name (field 2) is in parentheses and may itself hold
// spaces and parentheses, so the fields are counted from the last closing one.
std::optional<std::uint64_t> startTimeIn(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number != 22) continue;
        errno = 0;
        char* end = nullptr;
        const auto value = std::strtoull(field.c_str(), &end, 10);
        if (errno != 0 || end == field.c_str() || *end != '\0') return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const auto startTime = startTimeIn(*stat);
    auto bootId = readSmallFile("/proc/sys/kernel/random/boot_id");
    if (!startTime || !bootId) return std::nullopt;
    while (!bootId->empty() && (bootId->back() == '\n' || bootId->back() == ' ')) bootId->pop_back();
    return ProcessIdentity{pid, *startTime, *bootId};
}

}  // namespace vintrel
