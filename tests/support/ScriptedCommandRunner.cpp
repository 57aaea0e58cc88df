/*
 * Records each call under a mutex before handing it to the script, so calls() lists a call even
 * when its script throws.
 */
#include "support/ScriptedCommandRunner.h"

namespace vintrel::test {

NativeUpdateCommandResult ScriptedCommandRunner::run(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments) const {
    Call call{executable, arguments};
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // The script runs outside the lock, so it may itself call calls() or run alongside other
    // calls.
    return script_(call);
}

std::vector<ScriptedCommandRunner::Call> ScriptedCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace vintrel::test
