/*
 * Turns launch at login on and off by writing or removing a desktop-entry file in the autostart
 * folder whose Exec runs the current executable. isEnabled parses the existing file's [Desktop
 * Entry] group and checks that the entry is not switched off and that its first Exec argument is
 * exactly this executable. setEnabled acts only when that answer differs from the request.
 * execValue and parseExecValue are inverse encodings: on write they quote, double percent signs,
 * then apply string-value escapes, and on read they undo these in reverse order.
 */
#include "core/hosting/LaunchAtLoginController.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

// This limit is passed to readRegularFile as the most bytes read from an existing entry.
constexpr std::size_t kMaximumEntryBytes = 64 * 1024;

// Whether text is well-formed UTF-8 (desktop entries are UTF-8 text).
bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned minimum = 0;
        unsigned codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
        } else {
            // A lead byte from 0x80 to 0xBF (a stray continuation byte) or from 0xF8 up is
            // invalid.
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past
        // U+10FFFF, and UTF-16 surrogates.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Undoes the escapes of a desktop-entry string value (\s \n \t \r \\); other sequences stay as written.
std::string unescapeStringValue(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone trailing backslash is copied as is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
            case 's': text += ' '; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '\\': text += '\\'; break;
            // An unknown escape such as \x keeps both characters, so parseExecValue still sees the
            // backslash.
            default: text += '\\', text += next;
        }
    }
    return text;
}

// The key/value pairs of the [Desktop Entry] group (comments and other groups skipped).
std::map<std::string, std::string> desktopEntryGroup(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines are split on \n and a trailing \r is dropped, so CRLF files read the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each group header resets the flag, so keys in later groups are ignored until
            // [Desktop Entry] appears again.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        const auto valueStart = line.find_first_not_of(" \t", equals + 1);
        auto value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
        // Localized keys such as Name[de] stay separate entries; a repeated key keeps its last
        // value.
        keys.insert_or_assign(std::move(key), std::move(value));
    }
    return keys;
}

SystemError systemError(const std::error_code& error, const std::string& context) {
    return SystemError("errno", error.value(), context + ": " + error.message());
}

}  // namespace

std::filesystem::path LaunchAtLoginController::defaultAutostartFolder() { return Paths::configHome() / "autostart"; }

std::filesystem::path LaunchAtLoginController::currentExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // /proc/self/exe links to the running binary; failing to read it becomes a SystemError.
    if (error) throw systemError(error, "Could not find the application's executable");
    return path;
}

void LaunchAtLoginController::setEnabled(bool enabled) {
    setEnabled(enabled, defaultAutostartFolder(), currentExecutable());
}

void LaunchAtLoginController::setEnabled(bool enabled, const std::filesystem::path& autostartFolder,
                                         const std::filesystem::path& executable) {
    const bool alreadyEnabled = isEnabled(autostartFolder, executable);
    // Enabling over a hidden entry, or one for another executable, overwrites it. Disabling in
    // that case returns here and leaves that file in place.
    if (enabled == alreadyEnabled) return;
    const auto entry = autostartFolder / kEntryFileName;
    if (enabled) {
        // The entry text is built before anything is created, so a path that execValue refuses
        // throws while the folder is still untouched.
        const auto text = desktopEntry(executable);
        atomic_file::createDirectories(autostartFolder, 0700);
        atomic_file::write(entry, Bytes(text.begin(), text.end()), 0644);
        return;
    }
    // ENOENT is tolerated in case the file vanished after isEnabled read it.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        throw SystemError::fromErrno(errno, "Could not remove " + entry.string());
    }
    atomic_file::syncDirectory(autostartFolder);
}

bool LaunchAtLoginController::isEnabled(const std::filesystem::path& autostartFolder,
                                        const std::filesystem::path& executable) {
    const auto bytes = atomic_file::readRegularFile(autostartFolder / kEntryFileName, kMaximumEntryBytes);
    if (!bytes) return false;
    const auto keys = desktopEntryGroup(std::string(bytes->begin(), bytes->end()));
    const auto value = [&keys](const std::string& key) {
        const auto found = keys.find(key);
        return found == keys.end() ? std::optional<std::string>() : found->second;
    };
    // An entry the desktop's session settings switched off does not start us.
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") return false;
    const auto exec = value("Exec");
    if (!exec) return false;
    const auto arguments = parseExecValue(*exec);
    // The comparison uses the exact string, so a moved or differently spelled path counts as
    // disabled, and enabling then writes a fresh entry.
    return arguments && !arguments->empty() && arguments->front() == executable.string();
}

std::string LaunchAtLoginController::desktopEntry(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vintrel Host\n"
           "Exec=" + execValue(executable) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string LaunchAtLoginController::execValue(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    // The path must be UTF-8 (otherwise EILSEQ) and must hold no control character other than tab,
    // and no DEL (otherwise EINVAL).
    if (!isUtf8(path)) throw SystemError("errno", EILSEQ, "The application path is not UTF-8 text: " + path);
    for (const char c : path) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
            throw SystemError("errno", EINVAL, "The application path holds a control character");
        }
    }
    // Quote the whole argument, escaping the characters that stay special inside double quotes,
    // then double "%" (field codes), then apply the string-value escapes, which readers undo first.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        // For a path /x/a"b the quoted form is "/x/a\"b" and the stored value is "/x/a\\"b", which
        // parseExecValue reverses step by step. A tab is stored as \t, and 50% is stored as 50%%.
        if (c == '%') value += "%%";
        else if (c == '\\') value += "\\\\";
        else if (c == '\t') value += "\\t";
        else value += c;
    }
    return value;
}

std::optional<std::vector<std::string>> LaunchAtLoginController::parseExecValue(const std::string& value) {
    // String-value escapes are undone before splitting, mirroring execValue, which applied them
    // last.
    const std::string text = unescapeStringValue(value);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < text.size() &&
                       (text[i + 1] == '"' || text[i + 1] == '`' || text[i + 1] == '$' || text[i + 1] == '\\')) {
                // Inside quotes a backslash escapes only " ` $ and \; before any other character
                // it is kept.
                current += text[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // A quote in mid-word joins the quoted text to it, so ab"c d" is the one argument abc
            // d, and "" yields an empty argument.
            quoted = inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote makes the whole value invalid.
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(current));
    for (auto& argument : arguments) {
        std::string plain;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            plain += argument[i];
            // %% collapses to % only after quoting is resolved; a lone % stays as written.
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
        }
        argument = std::move(plain);
    }
    return arguments;
}

}  // namespace vintrel
