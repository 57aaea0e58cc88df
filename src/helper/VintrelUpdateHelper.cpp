/*
 * Runs the update helper process. It takes the parent's pid from its arguments and finds the
 * application bundle, either as the bundle that embeds the helper or, when running from a
 * transaction's moved-aside bundle, through the install journal. It then waits for the parent to
 * exit, runs the installer and relaunches the app. Every failure writes one prefixed line to
 * standard error and exits with a HelperExit status.
 */
#include "helper/VintrelUpdateHelper.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "core/platform/AtomicFile.h"
#include "core/platform/BundleLayout.h"
#include "core/platform/DetachedProcess.h"
#include "core/platform/Error.h"
#include "core/platform/ProcessExitWait.h"
#include "core/update/NativeUpdateInstallJournal.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateInstaller.h"

namespace vintrel::update_helper {

namespace {

constexpr std::string_view kParentMessage =
    "the parent app did not exit within 30 seconds; no replacement was attempted";
constexpr std::string_view kRelaunchMessage = "the updated Vintrel Host app could not be relaunched";

std::optional<std::int32_t> parseInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Stopping above 2^31 keeps the int64 accumulator from overflowing on long digit strings
        // while still admitting -2147483648; "2147483648" passes this test and is refused as too
        // large below.
        if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string descriptionOf(const std::exception_ptr& failure) { return describeFailure(failure, "unknown error"); }

// The bundle whose helpers folder holds the program, the program's path made absolute against the
// current directory; nothing when it lies anywhere else.
std::optional<std::filesystem::path> bundleOfHelper(const std::string& programPath) {
    if (programPath.empty()) return std::nullopt;
    std::error_code error;
    auto program = std::filesystem::path(programPath);
    if (program.is_relative()) {
        const auto current = std::filesystem::current_path(error);
        if (error) return std::nullopt;
        program = current / program;
    }
    const auto bundle = BundleLayout::bundleOfProgram(program);
    // The program's normalized parent must be exactly the helpers folder, so a program nested
    // deeper inside the bundle is refused.
    if (!bundle || program.lexically_normal().parent_path() != BundleLayout::helpersFolder(*bundle)) {
        return std::nullopt;
    }
    return bundle;
}

}  // namespace

std::int32_t exitStatus(HelperExit exit) { return static_cast<std::int32_t>(exit); }

std::string failureLine(std::string_view message) {
    std::string line = "VintrelUpdateHelper: ";
    line.append(message);
    line.push_back('\n');
    return line;
}

// Never returns, because std::exit ends the process, which is why run() can dereference pid and
// app after their checks.
void fail(std::string_view message, HelperExit exit) {
    const auto line = failureLine(message);
    // Handed over whole, so that the line reaches a shared standard error in one piece; there is
    // nobody left to tell when standard error itself fails.
    (void)atomic_file::writeAll(STDERR_FILENO, line.data(), line.size());
    std::exit(exitStatus(exit));
}

std::optional<std::int32_t> parentProcessId(const std::vector<std::string>& arguments) {
    // Exactly three arguments are accepted: the program path, "--parent-pid" and the pid.
    if (arguments.size() != 3 || arguments[1] != "--parent-pid") return std::nullopt;
    const auto pid = parseInt32(arguments[2]);
    // Pids 0 and 1 and negative values such as "-5" are refused.
    if (!pid || *pid <= 1) return std::nullopt;
    return pid;
}

std::optional<std::filesystem::path> applicationURLForEmbeddedHelper(const std::string& programPath) {
    const auto bundle = bundleOfHelper(programPath);
    // Besides its location, the bundle's own folder name must be one that the layout accepts.
    if (!bundle || !BundleLayout::isAcceptedBundleName(bundle->filename().string())) {
        return std::nullopt;
    }
    return bundle;
}

std::optional<std::filesystem::path> applicationURLForTransactionBundle(const std::string& programPath,
                                                                        const std::filesystem::path& stateDirectory) {
    const auto bundle = bundleOfHelper(programPath);
    if (!bundle) return std::nullopt;
    // Default-constructed first so that the try block can assign it and the catch can return
    // early.
    NativeUpdateInstallJournal journal;
    try {
        journal = NativeUpdateInstallJournal::read(NativeUpdateInstallPaths::journalURL(stateDirectory));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The same shape the installer demands of a journal: an accepted installed path and the two
    // moved-aside bundles of this transaction beside it.
    const auto destination = std::filesystem::path(journal.destinationPath).lexically_normal();
    if (!destination.is_absolute() ||
        !BundleLayout::isAcceptedBundleName(destination.filename().string()) ||
        bundle->parent_path() != destination.parent_path()) {
        return std::nullopt;
    }
    using Role = NativeUpdateInstallPaths::BundleRole;
    for (const auto& [recorded, role] :
         {std::pair{journal.backupPath, Role::backup}, std::pair{journal.candidatePath, Role::candidate}}) {
        // The running bundle must match both the name derived from the transaction ID and role and
        // the path the journal recorded for that role; a match as either backup or candidate
        // yields the installed destination.
        if (*bundle ==
                NativeUpdateInstallPaths::transactionBundleURL(bundle->parent_path(), journal.transactionID, role) &&
            std::filesystem::path(recorded).lexically_normal() == *bundle) {
            return destination;
        }
    }
    return std::nullopt;
}

bool waitForParentToExit(std::int32_t pid, std::chrono::milliseconds timeout) {
    return ProcessExitWait::waitFor(pid, timeout) == ProcessExitWait::Outcome::ended;
}

void relaunch(const std::filesystem::path& appURL) { startDetachedProcess(nativeExecutableURL(appURL), {}); }

int run(const std::vector<std::string>& arguments, const std::function<NativeUpdateInstaller()>& makeInstaller) {
    const auto pid = parentProcessId(arguments);
    if (!pid) fail("invalid invocation", HelperExit::invalidInvocation);
    auto app = applicationURLForEmbeddedHelper(arguments[0]);
    // The journal lookup is tried only when the helper is not inside an accepted embedded bundle.
    if (!app) app = applicationURLForTransactionBundle(arguments[0], NativeUpdateInstallPaths::defaultStateDirectory());
    if (!app) fail("invalid invocation", HelperExit::invalidInvocation);
    // Called with one argument, so the timeout is the declaration's default.
    if (!waitForParentToExit(*pid)) fail(kParentMessage, HelperExit::parentDidNotExit);

    // The error is captured rather than rethrown, so the app can be relaunched before the process
    // exits.
    std::exception_ptr failure;
    try {
        auto installer = makeInstaller();
        const auto stateDirectory = NativeUpdateInstallPaths::defaultStateDirectory();
        installer.perform(NativeUpdateInstallPaths::journalURL(stateDirectory), stateDirectory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever now lies at the bundle path (the restored application after a rollback, or the
        // new one whose commit is pending) comes back before the helper reports.
        try {
            // A relaunch failure here is swallowed so that the installer's error, not the
            // relaunch's, is the one reported.
            relaunch(*app);
        } catch (...) {
        }
        fail(descriptionOf(failure), HelperExit::installFailed);
    }
    try {
        relaunch(*app);
    } catch (...) {
        // On success, a relaunch failure has its own exit status, distinct from installFailed.
        fail(kRelaunchMessage, HelperExit::relaunchFailed);
    }
    return native_update_helper_exit::success;
}

}  // namespace vintrel::update_helper
