#pragma once

#include "core/update/NativeUpdateCommandRunning.h"

namespace vintrel {

// Runs a tool as a child process (never through a shell) with one pipe for its standard output and
// standard error, reads that pipe to its end and then collects the exit status. No time limit.
class SystemNativeUpdateCommandRunner final : public NativeUpdateCommandRunning {
public:
    SystemNativeUpdateCommandRunner() = default;

    // The tool's status (the signal number when a signal ended it) and its output with ill-formed
    // UTF-8 replaced. Throws NativeUpdateSecurityError systemToolFailed naming the executable's file
    // when it cannot be started.
    NativeUpdateCommandResult run(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments) const override;
};

}  // namespace vintrel
