#pragma once

#include <filesystem>

namespace vintrel {

// The per-user folders of the XDG base-directory rules. An XDG variable counts only when it holds
// an absolute path; otherwise the documented default under the home folder is used.
class Paths {
public:
    // $HOME, or the password database's home folder when HOME is unset or relative.
    static std::filesystem::path home();
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
    static std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache
    // $XDG_RUNTIME_DIR when set and absolute; nothing otherwise (callers choose a private fallback).
    static std::filesystem::path runtimeDirectory();

    // The host's data folder: <dataHome>/Vintrel Host.
    static std::filesystem::path hostDataFolder();
    // The settings file: <configHome>/vintrel-host/defaults.json.
    static std::filesystem::path userDefaultsFile();
    // Where the private per-user temporary folder lies, never the shared /tmp:
    // <cacheHome>/vintrel-host/tmp. Creates nothing.
    static std::filesystem::path privateTemporaryDirectoryPath();
    // The private (0700, created on demand) per-user temporary folder at
    // privateTemporaryDirectoryPath(). Throws SystemError when it cannot be made private.
    static std::filesystem::path privateTemporaryDirectory();
};

}  // namespace vintrel
