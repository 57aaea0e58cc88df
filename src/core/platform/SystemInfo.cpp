/*
 * Gathers machine facts from files under a chosen root, so a fixture tree can stand in for "/".
 * Small helpers read size-capped files, split them into lines, and trim and unquote values. The
 * processor brand falls back from cpuinfo, to a known Apple SoC in the device tree, to the
 * device-tree model. Installed memory falls back from the sysfs memory blocks, to MemTotal, to
 * sysconf, and sysconf is used only when root is "/".
 */
#include "core/platform/SystemInfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/Sysfs.h"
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
        // Each read asks for no more than the room left, so content never exceeds limit. A file of
        // exactly limit bytes ends by the loop condition, without a read reaching end of file.
        file.read(block, static_cast<std::streamsize>(std::min(sizeof block, limit - content.size())));
        content.append(block, static_cast<std::size_t>(file.gcount()));
        if (!file) break;  // end of file (or a read error): keep what was read
    }
    return content;
}

// Splits on '\n' and drops the newlines. A trailing newline adds no empty last line, but blank
// lines in the middle become empty strings, and empty text gives no lines.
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
            // A backslash makes the next character literal, except just before the closing quote,
            // where it is kept as is. For example "a\"b" gives a"b.
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            result.push_back(value[i]);
        }
        return result;
    }
    return value;
}

// Apple's SoCs by their device-tree name; the product name ("MacBook Pro (13-inch, M1)") cannot tell
// a Pro chip from a Pro laptop.
constexpr std::pair<const char*, const char*> kAppleSoCs[] = {
    {"apple,t8103", "M1"},     {"apple,t6000", "M1 Pro"}, {"apple,t6001", "M1 Max"}, {"apple,t6002", "M1 Ultra"},
    {"apple,t8112", "M2"},     {"apple,t6020", "M2 Pro"}, {"apple,t6021", "M2 Max"}, {"apple,t6022", "M2 Ultra"},
    {"apple,t8122", "M3"},     {"apple,t6030", "M3 Pro"}, {"apple,t6031", "M3 Max"}, {"apple,t6034", "M3 Max"},
    {"apple,t6032", "M3 Ultra"}, {"apple,t8132", "M4"},   {"apple,t6040", "M4 Pro"}, {"apple,t6041", "M4 Max"},
};

std::optional<std::string> appleSoCBrand(const fs::path& root) {
    // Both paths show the same device tree, through procfs and through sysfs. The second is tried
    // when the first cannot be read or names no SoC in the table.
    for (const char* compatible : {"proc/device-tree/compatible", "sys/firmware/devicetree/base/compatible"}) {
        const auto list = readSmallFile(root / compatible, 4096);
        if (!list) continue;
        // NUL-separated names, most specific first.
        std::size_t start = 0;
        while (start < list->size()) {
            auto end = list->find('\0', start);
            if (end == std::string::npos) end = list->size();
            const std::string_view name(list->data() + start, end - start);
            for (const auto& [soc, chip] : kAppleSoCs) {
                if (name == soc) return std::string("Apple ") + chip;
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> onlineMemoryBlockBytes(const fs::path& memoryRoot) {
    const auto sizeText = sysfs::readAttribute(memoryRoot / "block_size_bytes");
    if (!sizeText || sizeText->empty()) return std::nullopt;
    std::uint64_t blockSize = 0;
    const char* end = sizeText->data() + sizeText->size();
    // block_size_bytes is hex without a prefix: "8000000" is 0x8000000, which is 128 MiB.
    const auto [last, error] = std::from_chars(sizeText->data(), end, blockSize, 16);  // hex, no "0x"
    if (error != std::errc() || last != end || blockSize == 0) return std::nullopt;
    std::uint64_t online = 0;
    for (const fs::path& block : sysfs::entries(memoryRoot, "memory")) {
        // substr(6) drops "memory". Only memoryN entries count; a bare "memory" or any other name
        // sharing the prefix is skipped.
        const std::string suffix = block.filename().string().substr(6);
        if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // The comparison is against trimmed text, so "1\n" counts. A block whose online file is
        // missing or unreadable is not counted.
        if (sysfs::readAttribute(block / "online") == "1") ++online;
    }
    // No online blocks means the tree tells nothing. The division guard keeps the product from
    // wrapping; for example, 16 blocks of 128 MiB give 2 GiB.
    if (online == 0 || online > UINT64_MAX / blockSize) return std::nullopt;
    return online * blockSize;
}

std::optional<std::uint64_t> kernelMemTotalBytes(const fs::path& root) {
    const auto meminfo = readSmallFile(root / "proc/meminfo", 64 * 1024);
    if (!meminfo) return std::nullopt;
    for (const std::string& line : linesOf(*meminfo)) {
        if (!line.starts_with("MemTotal:")) continue;
        // substr(9) drops "MemTotal:". The rest must be a decimal number followed only by "kB", so
        // "  16314396 kB" gives 16314396 * 1024 bytes.
        const std::string value = trimmed(line.substr(9));
        std::uint64_t kib = 0;
        const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
        // The first MemTotal line decides the result. Another unit, a zero or unparsable number,
        // or an overflow when scaling to bytes gives nothing, and later lines are not tried.
        if (error != std::errc() || trimmed(std::string(last, value.data() + value.size())) != "kB" || kib == 0 ||
            kib > UINT64_MAX / 1024) {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SystemInfo::processorBrand(const fs::path& root) {
    if (const auto cpuinfo = readSmallFile(root / "proc/cpuinfo")) {
        for (const std::string& line : linesOf(*cpuinfo)) {
            const auto colon = line.find(':');
            // Keys are compared after trimming because cpuinfo pads them before the colon. The
            // first non-empty model name wins, and its value is decoded lossily as UTF-8.
            if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name") continue;
            const std::string value = trimmed(line.substr(colon + 1));
            if (!value.empty()) return decodeUtf8Lossy(value);
        }
    }
    if (auto apple = appleSoCBrand(root)) return apple;
    for (const char* model : {"proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        const auto bytes = readSmallFile(root / model, 4096);
        // A lone terminator is no value; a longer one that starts with NUL is an empty name.
        if (!bytes || bytes->size() <= 1) continue;
        return decodeUtf8Lossy(bytes->substr(0, bytes->find('\0')));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SystemInfo::physicalMemoryBytes(const fs::path& root) {
    // The kernel's totals leave out what firmware and the kernel itself reserve (a 64 GiB machine
    // reports about 62); the memory blocks describe what is installed.
    const fs::path memoryRoot = root / "sys/devices/system/memory";
    std::error_code error;
    // With an error code, is_directory returns false instead of throwing when the path is missing
    // or cannot be examined.
    if (fs::is_directory(memoryRoot, error)) {
        if (const auto installed = onlineMemoryBlockBytes(memoryRoot)) return installed;
    }
    if (const auto total = kernelMemTotalBytes(root)) return total;
    // sysconf describes the running machine, so it is no answer for a fixture root.
    if (root != "/") return std::nullopt;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> SystemInfo::availableDiskBytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users, and f_frsize is their size; 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::string> SystemInfo::prettyHostName(const fs::path& root) {
    const auto content = readSmallFile(root / "etc/machine-info", 64 * 1024);
    if (!content) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& rawLine : linesOf(*content)) {
        const std::string line = trimmed(rawLine);
        static const std::string key = "PRETTY_HOSTNAME=";
        // A line counts only if it starts with the key after trimming. A later assignment replaces
        // an earlier one, as it would in a shell.
        if (line.compare(0, key.size(), key) != 0) continue;
        found = unquoted(line.substr(key.size()));
    }
    if (!found || found->empty()) return std::nullopt;
    return decodeUtf8Lossy(*found);
}

std::string SystemInfo::networkHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back and the array starts zeroed, so the name still ends in NUL if
    // gethostname truncates it without one.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return decodeUtf8Lossy(name);
}

}  // namespace vintrel
