#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/update/NativeUpdateHealthChecking.h"

namespace vintrel::test {

// The installer's two launch-mode collaborators. By default each runs the real bounded launch of
// the installed application; a test may replace either with its own action (for example one that
// throws) and count how often each was asked.
class ScriptedLaunchModes final : public NativeUpdateHealthChecking, public NativeUpdateApplicationVersionFloorCommitting {
public:
    using Action = std::function<void(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                      const std::filesystem::path& stateDirectory)>;

    ScriptedLaunchModes();

    // The real launches' bounds, widened so that a loaded machine or a sanitizer build cannot make
    // a healthy application look hung (the real 15 seconds are tested with the bounded run itself).
    static NativeUpdateBoundedRunLimits generousLimits();

    void check(const std::filesystem::path& appAt, const std::string& expectedVersion,
               const std::filesystem::path& stateDirectory) const override;
    void commit(const std::filesystem::path& appAt, const std::string& expectedVersion,
                const std::filesystem::path& stateDirectory) const override;

    void setHealthCheck(Action action);
    void setVersionFloorCommit(Action action);
    int healthChecks() const { return healthChecks_; }
    int versionFloorCommits() const { return versionFloorCommits_; }

private:
    mutable std::mutex mutex_;
    Action healthCheck_;
    Action versionFloorCommit_;
    mutable std::atomic<int> healthChecks_{0};
    mutable std::atomic<int> versionFloorCommits_{0};
};

}  // namespace vintrel::test
