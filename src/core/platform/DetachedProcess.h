#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vintrel {

// Starts executable with arguments as a new process in a session of its own and does not wait for
// it: standard input and output on the null device, standard error and the environment inherited,
// no other open files, signals at their defaults. Returns its process id once the program runs;
// throws SystemError when it cannot be started (missing, not executable, no resources).
pid_t startDetachedProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace vintrel
