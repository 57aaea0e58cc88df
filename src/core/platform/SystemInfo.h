#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vintrel {

// Facts about this machine read from the system. root is the file-system root the files are read
// under ("/" normally; a fixture tree in tests).
struct SystemInfo {
    // The processor's brand: /proc/cpuinfo "model name", else the device-tree model (ARM boards),
    // bytes up to the first NUL, ill-formed UTF-8 replaced. Nothing when neither can be read.
    static std::optional<std::string> processorBrand(const std::filesystem::path& root = "/");

    // Installed memory in bytes; nothing when sysconf cannot tell.
    static std::optional<std::uint64_t> physicalMemoryBytes();

    // Bytes an unprivileged user may still write on the file system holding path.
    static std::optional<std::uint64_t> availableDiskBytes(const std::filesystem::path& path);

    // The machine's display name (PRETTY_HOSTNAME in /etc/machine-info); nothing when unset.
    static std::optional<std::string> prettyHostName(const std::filesystem::path& root = "/");

    // The network host name (gethostname); empty when it cannot be read.
    static std::string networkHostName();
};

}  // namespace vintrel
