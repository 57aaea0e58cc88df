#include "core/platform/DesktopOpener.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/ChildProcess.h"

namespace vintrel {
namespace {

// Starts the opener in the background, then polls it every tenth of a second for as many ticks as
// it is given: an opener that has ended passes on its exit status, one still running then counts
// as success. The target and the opener are arguments, never part of the script's text.
constexpr const char* kWatchScript =
    "\"$1\" \"$2\" </dev/null >/dev/null 2>&1 &\n"
    "opener=$!\n"
    "ticks=0\n"
    "while [ \"$ticks\" -lt \"$3\" ]; do\n"
    "  if ! kill -0 \"$opener\" 2>/dev/null; then wait \"$opener\"; exit $?; fi\n"
    "  sleep 0.1\n"
    "  ticks=$((ticks + 1))\n"
    "done\n"
    "exit 0\n";

}  // namespace

bool DesktopOpener::open(const std::string& target, std::chrono::milliseconds watch, const std::string& opener) {
    const auto ticks = std::max<long long>(1, watch.count() / 100);
    try {
        ChildProcess shell = ChildProcess::spawn(
            "/bin/sh", {"-c", kWatchScript, "sh", opener, target, std::to_string(ticks)});
        // The shell ends by itself once its ticks have run; the margin covers a slow machine.
        if (!shell.waitForEnd(watch + std::chrono::seconds(5))) return true;
        const std::optional<ChildTermination>& ended = shell.termination();
        return ended && ended->exited && ended->status == 0;
    } catch (const std::exception&) {
        return false;  // no shell to run the opener with
    }
}

}  // namespace vintrel
