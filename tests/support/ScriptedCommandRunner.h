#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/update/NativeUpdateCommandRunning.h"

namespace vintrel::test {

// A command runner that records every call and answers from a script instead of starting programs.
class ScriptedCommandRunner final : public NativeUpdateCommandRunning {
public:
    struct Call {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
    };
    // Answers one call (it may throw, as the real runner does).
    using Script = std::function<NativeUpdateCommandResult(const Call&)>;

    explicit ScriptedCommandRunner(Script script) : script_(std::move(script)) {}

    NativeUpdateCommandResult run(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments) const override;

    // The calls made so far, in order.
    std::vector<Call> calls() const;

private:
    Script script_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

}  // namespace vintrel::test
