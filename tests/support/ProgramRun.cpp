/*
 * Runs one program through Process::launch and blocks until its exit callback fires or the timeout
 * passes. Both callbacks hold State through a shared_ptr, so they may still run after runProgram
 * has returned or thrown without touching freed memory.
 */
#include "support/ProgramRun.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/platform/Process.h"

namespace vintrel::test {

ProgramRun runProgram(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      std::chrono::seconds timeout) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string output;
        std::optional<int> status;
    };
    auto state = std::make_shared<State>();
    auto process = Process::launch(
        {.executable = executable, .arguments = arguments},
        [state](std::shared_ptr<const Process::OutputChunk> chunk) {
            const std::lock_guard lock(state->mutex);
            // Chunks are appended in the order they are delivered, under the same mutex the waiter
            // uses.
            state->output += chunk->bytes;
        },
        [state](const Process::Exit& exit) {
            const std::lock_guard lock(state->mutex);
            state->status = exit.status;
            state->changed.notify_all();
        });
    std::unique_lock lock(state->mutex);
    // The predicate form covers spurious wakeups, and also an exit that was recorded before the
    // wait began.
    if (!state->changed.wait_for(lock, timeout, [&] { return state->status.has_value(); })) {
        // After SIGKILL there is no wait for the exit; the throw happens at once.
        process->sendSignal(SIGKILL);
        throw std::runtime_error(executable.string() + " did not end within the test's deadline");
    }
    // The lock is still held here, so status and output are read together.
    return {*state->status, state->output};
}

}  // namespace vintrel::test
