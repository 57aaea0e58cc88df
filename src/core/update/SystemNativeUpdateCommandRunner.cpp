#include "core/update/SystemNativeUpdateCommandRunner.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/platform/Error.h"
#include "core/platform/Process.h"
#include "core/platform/Utf8.h"
#include "core/update/NativeUpdateSecurityError.h"

namespace vintrel {
namespace {

// What the watcher thread hands over; shared so that it stays valid whatever the order of events.
struct RunState {
    std::mutex mutex;
    std::condition_variable finished;
    std::string output;
    bool exited = false;
    int status = 0;
};

}  // namespace

NativeUpdateCommandResult SystemNativeUpdateCommandRunner::run(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments) const {
    auto state = std::make_shared<RunState>();
    std::unique_ptr<Process> process;
    try {
        process = Process::launch(
            Process::Launch{.executable = executable, .arguments = arguments},
            [state](std::shared_ptr<const Process::OutputChunk> chunk) {
                std::lock_guard lock(state->mutex);
                state->output += chunk->bytes;
            },
            [state](const Process::Exit& exit) {
                std::lock_guard lock(state->mutex);
                state->status = exit.status;
                state->exited = true;
                state->finished.notify_all();
            });
    } catch (const SystemError&) {
        throw NativeUpdateSecurityError::systemToolFailed(executable.filename().string());
    }
    // The exit handler runs after the last chunk of output has been delivered.
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->exited; });
    return NativeUpdateCommandResult{state->status, decodeUtf8Lossy(state->output)};
}

}  // namespace vintrel
