#include "core/platform/DetachedProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "core/platform/Error.h"
#include "core/platform/SpawnSignals.h"

extern char** environ;

namespace vintrel {

pid_t startDetachedProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{executable.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the three standard streams cross over: no lock file or pipe of the starter lives on in a
    // program that may run for days.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A session of its own: closing the terminal or the session of the starter does not end it.
    resetChildSignals(attributes, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) throw SystemError::fromErrno(spawnError, "Could not start " + executable.string());
    return pid;
}

}  // namespace vintrel
