#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vintrel::test {

// How a program run by runProgram ended.
struct ProgramRun {
    int status = -1;     // its exit status, or the number of the signal that ended it
    std::string output;  // standard output and standard error together
};

// Runs executable with arguments (this process's environment) to its end. Throws when it cannot be
// started or has not ended within timeout (it is then killed).
ProgramRun runProgram(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      std::chrono::seconds timeout = std::chrono::seconds(240));

}  // namespace vintrel::test
