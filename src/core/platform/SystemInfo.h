#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vintrel {

// Facts about this machine read from the system. root is the file-system root the files are read
// under ("/" normally; a fixture tree in tests).
struct SystemInfo {
    // The processor's brand: /proc/cpuinfo "model name"; else, on a device tree naming a known Apple
    // SoC ("apple,t8103" ...), "Apple " and its chip ("Apple M1"); else the device-tree model (ARM
    // boards), bytes up to the first NUL, ill-formed UTF-8 replaced. Nothing when none can be read.
    static std::optional<std::string> processorBrand(const std::filesystem::path& root = "/");

    // Installed memory in bytes: the online blocks of /sys/devices/system/memory times their block
    // size; only without that tree the kernel's usable total (MemTotal, else sysconf). Nothing when
    // none can tell.
    static std::optional<std::uint64_t> physicalMemoryBytes(const std::filesystem::path& root = "/");

    // Bytes an unprivileged user may still write on the file system holding path.
    static std::optional<std::uint64_t> availableDiskBytes(const std::filesystem::path& path);

    // The machine's display name (PRETTY_HOSTNAME in /etc/machine-info); nothing when unset.
    static std::optional<std::string> prettyHostName(const std::filesystem::path& root = "/");

    // The network host name (gethostname); empty when it cannot be read.
    static std::string networkHostName();
};

}  // namespace vintrel
