/*
 * Both default actions run the real checker and committer with generousLimits. check and commit
 * first count the call, then copy the current action under the mutex and run it outside the lock,
 * so an action may block or call a setter without deadlock, and a replacement takes effect from
 * the next call.
 */
#include "support/ScriptedLaunchModes.h"

#include <chrono>

namespace vintrel::test {

ScriptedLaunchModes::ScriptedLaunchModes()
    : healthCheck_([](const auto& app, const auto& version, const auto& state) {
          SystemNativeUpdateHealthChecker(generousLimits()).check(app, version, state);
      }),
      versionFloorCommit_([](const auto& app, const auto& version, const auto& state) {
          SystemNativeUpdateApplicationVersionFloorCommitter(generousLimits()).commit(app, version, state);
      }) {}

NativeUpdateBoundedRunLimits ScriptedLaunchModes::generousLimits() {
    NativeUpdateBoundedRunLimits limits;
    // Only the timeout is widened; every other limit keeps its default.
    limits.timeout = std::chrono::minutes(5);
    return limits;
}

void ScriptedLaunchModes::check(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                const std::filesystem::path& stateDirectory) const {
    // The call is counted before the action runs, so an action that throws still counts.
    ++healthChecks_;
    Action action;
    {
        const std::lock_guard lock(mutex_);
        action = healthCheck_;
    }
    action(appAt, expectedVersion, stateDirectory);
}

void ScriptedLaunchModes::commit(const std::filesystem::path& appAt, const std::string& expectedVersion,
                                 const std::filesystem::path& stateDirectory) const {
    // Counted first, as in check, so a throwing commit action still counts.
    ++versionFloorCommits_;
    Action action;
    {
        const std::lock_guard lock(mutex_);
        action = versionFloorCommit_;
    }
    action(appAt, expectedVersion, stateDirectory);
}

void ScriptedLaunchModes::setHealthCheck(Action action) {
    const std::lock_guard lock(mutex_);
    healthCheck_ = std::move(action);
}

void ScriptedLaunchModes::setVersionFloorCommit(Action action) {
    const std::lock_guard lock(mutex_);
    versionFloorCommit_ = std::move(action);
}

}  // namespace vintrel::test
