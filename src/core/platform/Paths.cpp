/*
 * Resolves the per-user config, data, cache and runtime folders from the XDG variables, falling
 * back to folders under the home folder, and places the host's own files under them.
 * privateTemporaryDirectory also creates its folder and checks that it is a private directory
 * owned by this user.
 */
#include "core/platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"

namespace vintrel {

namespace {

std::filesystem::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // A value that is unset, empty or relative counts as absent, so a relative XDG_CONFIG_HOME
    // falls back to ~/.config.
    if (value == nullptr || value[0] != '/') return {};
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path Paths::home() {
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
    // The buffer holds the entry's strings; if it is too small, getpwuid_r fails and home falls
    // back to the root folder.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return std::filesystem::path(result->pw_dir);
    }
    // The root folder is the last resort, so the result is always an absolute path.
    return std::filesystem::path("/");
}

std::filesystem::path Paths::configHome() {
    if (auto path = absoluteFromEnvironment("XDG_CONFIG_HOME"); !path.empty()) return path;
    return home() / ".config";
}

std::filesystem::path Paths::dataHome() {
    if (auto path = absoluteFromEnvironment("XDG_DATA_HOME"); !path.empty()) return path;
    return home() / ".local" / "share";
}

std::filesystem::path Paths::cacheHome() {
    if (auto path = absoluteFromEnvironment("XDG_CACHE_HOME"); !path.empty()) return path;
    return home() / ".cache";
}

std::filesystem::path Paths::runtimeDirectory() { return absoluteFromEnvironment("XDG_RUNTIME_DIR"); }

std::filesystem::path Paths::hostDataFolder() { return dataHome() / "Vintrel Host"; }

std::filesystem::path Paths::userDefaultsFile() { return configHome() / "vintrel-host" / "defaults.json"; }

std::filesystem::path Paths::privateTemporaryDirectoryPath() { return cacheHome() / "vintrel-host" / "tmp"; }

std::filesystem::path Paths::privateTemporaryDirectory() {
    const auto folder = privateTemporaryDirectoryPath();
    atomic_file::createDirectories(folder, 0700);
    struct stat info {};
    // lstat does not follow links, so a symlink at this path fails the directory check below.
    if (::lstat(folder.c_str(), &info) != 0) throw SystemError::fromErrno(errno, "Could not inspect " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw SystemError("errno", EPERM, folder.string() + " is not a folder owned by this user");
    }
    // The 07777 mask includes the setuid, setgid and sticky bits, so a folder with mode 0755 or
    // 01700 is reset to 0700, and one already at 0700 is left alone.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        throw SystemError::fromErrno(errno, "Could not make " + folder.string() + " private");
    }
    return folder;
}

}  // namespace vintrel
