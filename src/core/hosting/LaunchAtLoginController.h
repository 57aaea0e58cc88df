#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

// Registers the application as a login item of the operator's desktop session through an XDG
// autostart entry, <configHome>/autostart/vintrel-host.desktop.
class LaunchAtLoginController {
public:
    LaunchAtLoginController() = delete;

    // The entry's file name inside the autostart folder.
    static constexpr const char* kEntryFileName = "vintrel-host.desktop";

    // <configHome>/autostart.
    static std::filesystem::path defaultAutostartFolder();
    // This process's executable (/proc/self/exe). Throws SystemError when it cannot be read.
    static std::filesystem::path currentExecutable();

    // Registers (true) or unregisters (false) this installation. Enabling when already enabled and
    // disabling when not enabled change nothing. Throws SystemError with the system's message.
    static void setEnabled(bool enabled);
    // The same on an injected autostart folder and executable path.
    static void setEnabled(bool enabled, const std::filesystem::path& autostartFolder,
                           const std::filesystem::path& executable);

    // True when our entry exists, is not hidden or switched off, and starts exactly executable.
    static bool isEnabled(const std::filesystem::path& autostartFolder, const std::filesystem::path& executable);

    // The complete desktop entry that starts executable. Throws SystemError (EILSEQ/EINVAL) for a path
    // that a desktop entry cannot carry (not UTF-8, or holding control characters other than tab).
    static std::string desktopEntry(const std::filesystem::path& executable);

    // The Exec= value for executable: one argument, quoted and escaped by the Desktop Entry rules.
    static std::string execValue(const std::filesystem::path& executable);
    // Reads an Exec= value back into its arguments (undoing the escapes, quoting and "%%").
    // Nothing when the value is malformed (an unterminated quote).
    static std::optional<std::vector<std::string>> parseExecValue(const std::string& value);
};

}  // namespace vintrel
