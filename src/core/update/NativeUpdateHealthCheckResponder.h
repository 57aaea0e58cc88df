#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vintrel {

// The application's answer to "--vintrel-update-health-check <token>": it writes a marker naming
// its version and ends. It touches neither the journal, the ledger nor the transaction lock.
class NativeUpdateHealthCheckResponder {
public:
    NativeUpdateHealthCheckResponder() = delete;

    // The launch-mode flag, recognised only right after the executable path.
    static constexpr const char* kFlag = "--vintrel-update-health-check";

    // Nothing when arguments (executable path first) do not ask for a health check; otherwise the
    // exit status to end with: 0 marker written, 64 bad invocation or token, 70 metadata, folder or
    // write failure, 73 a marker for this token already exists.
    static std::optional<int> respondIfRequested(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& appURL,
                                                 const std::filesystem::path& stateDirectory);
};

}  // namespace vintrel
