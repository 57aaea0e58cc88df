#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vintrel {

// What a finished tool run gave: its termination status and everything it wrote to standard
// output and standard error, interleaved, as UTF-8 with invalid sequences replaced by U+FFFD.
struct NativeUpdateCommandResult {
    int exitCode = 0;
    std::string output;

    friend bool operator==(const NativeUpdateCommandResult&, const NativeUpdateCommandResult&) = default;
};

// Runs a validation or extraction tool to its end.
class NativeUpdateCommandRunning {
public:
    virtual ~NativeUpdateCommandRunning() = default;
    // Runs executable with arguments and waits for it; a non-zero status is a result. Throws
    // NativeUpdateSecurityError systemToolFailed when the tool cannot be started.
    virtual NativeUpdateCommandResult run(const std::filesystem::path& executable,
                                          const std::vector<std::string>& arguments) const = 0;
};

}  // namespace vintrel
