#include "core/platform/SystemInfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <vector>

#include "core/platform/Utf8.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

// At most limit bytes of a small system file; nothing when it cannot be opened.
std::optional<std::string> readSmallFile(const fs::path& path, std::size_t limit = 1 << 20) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Grows with what is there: the limit is a cap, not a buffer to allocate (and zero) up front.
    std::string content;
    char block[4096];
    while (content.size() < limit) {
        file.read(block, static_cast<std::streamsize>(std::min(sizeof block, limit - content.size())));
        content.append(block, static_cast<std::size_t>(file.gcount()));
        if (!file) break;  // end of file (or a read error): keep what was read
    }
    return content;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of a shell-style assignment as systemd writes it: plain, "double" or 'single' quoted.
std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string result;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            result.push_back(value[i]);
        }
        return result;
    }
    return value;
}

}  // namespace

std::optional<std::string> SystemInfo::processorBrand(const fs::path& root) {
    if (const auto cpuinfo = readSmallFile(root / "proc/cpuinfo")) {
        for (const std::string& line : linesOf(*cpuinfo)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name") continue;
            const std::string value = trimmed(line.substr(colon + 1));
            if (!value.empty()) return decodeUtf8Lossy(value);
        }
    }
    for (const char* model : {"proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        const auto bytes = readSmallFile(root / model, 4096);
        // A lone terminator is no value; a longer one that starts with NUL is an empty name.
        if (!bytes || bytes->size() <= 1) continue;
        return decodeUtf8Lossy(bytes->substr(0, bytes->find('\0')));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SystemInfo::physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> SystemInfo::availableDiskBytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::string> SystemInfo::prettyHostName(const fs::path& root) {
    const auto content = readSmallFile(root / "etc/machine-info", 64 * 1024);
    if (!content) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& rawLine : linesOf(*content)) {
        const std::string line = trimmed(rawLine);
        static const std::string key = "PRETTY_HOSTNAME=";
        if (line.compare(0, key.size(), key) != 0) continue;
        found = unquoted(line.substr(key.size()));
    }
    if (!found || found->empty()) return std::nullopt;
    return decodeUtf8Lossy(*found);
}

std::string SystemInfo::networkHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return decodeUtf8Lossy(name);
}

}  // namespace vintrel
