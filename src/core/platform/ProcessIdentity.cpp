/*
 * Reads what this program needs of a process from /proc. statIn turns the text of /proc/<pid>/stat
 * into a ProcessStat, and ProcessIdentity::of adds the kernel's boot id to that stat's start time.
 * Both files are read through readSmallFile with a 4096-byte limit, and a failed read or parse
 * gives nothing.
 */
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

std::optional<std::uint64_t> number(const std::string& field) {
    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoull(field.c_str(), &end, 10);
    // Rejects overflow, text with no digits and trailing characters: "12" gives 12, while "12x"
    // and "" give nothing.
    if (errno != 0 || end == field.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// Fields 3 (state), 4 (parent), 5 (process group), 6 (session) and 22 (start time) of /proc/<pid>/stat. The
// command name (field 2) is in parentheses and may itself hold spaces and parentheses, so the
// fields are counted from the last closing one.
std::optional<ProcessStat> statIn(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    ProcessStat result;
    // The text after the last ')' begins at field 3, so index starts there. For example, "1 (a) b)
    // S 0 1 1" leaves " S 0 1 1", which gives state 'S' and parent 0.
    for (int index = 3; fields >> field; ++index) {
        if (index == 3) {
            result.state = field.size() == 1 ? field[0] : '?';
            continue;
        }
        if (index != 4 && index != 5 && index != 6 && index != 22) continue;
        const auto value = number(field);
        if (!value) return std::nullopt;
        if (index == 4) result.parent = static_cast<pid_t>(*value);
        if (index == 5) result.processGroup = static_cast<pid_t>(*value);
        if (index == 6) result.session = static_cast<pid_t>(*value);
        if (index == 22) {
            // Field 22 is the last one needed, so parsing stops here; text that ends before it
            // gives nothing.
            result.startTime = *value;
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessStat> ProcessStat::of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return statIn(*stat);
}

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
    const auto stat = ProcessStat::of(pid);
    if (!stat) return std::nullopt;
    auto bootId = readSmallFile("/proc/sys/kernel/random/boot_id");
    if (!bootId) return std::nullopt;
    while (!bootId->empty() && (bootId->back() == '\n' || bootId->back() == ' ')) bootId->pop_back();
    return ProcessIdentity{pid, stat->startTime, *bootId};
}

}  // namespace vintrel
