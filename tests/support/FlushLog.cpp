/*
 * Reads and checks the crash shim's flush log. loggedRun runs a program with the log path in its
 * environment, and readFlushLog keeps the normalised calls touching a folder. The two checkers
 * walk those calls in order: one tracks written-but-unflushed paths and the folder flush after
 * each rename onto a file, and the other looks for a parent flush after each folder is made.
 */
#include "support/FlushLog.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "support/CrashInjection.h"
#include "support/TemporaryDirectory.h"

namespace vintrel::test {

namespace fs = std::filesystem;

namespace {

std::string parentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

bool isInside(const std::string& path, const std::string& folder) {
    // The separator check keeps siblings out: with folder "/a/b", "/a/b/c" is inside but "/a/bc"
    // is not.
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::vector<LoggedCall> readFlushLog(const fs::path& log, const fs::path& folder) {
    const auto root = folder.lexically_normal().string();
    std::vector<LoggedCall> calls;
    std::ifstream lines(log);
    // "<kind> <path>", or "R <from>\t<to>": paths may hold spaces.
    for (std::string line; std::getline(lines, line);) {
        // Lines that are too short or lack a space after the kind letter are skipped.
        if (line.size() < 3 || line[1] != ' ') continue;
        const auto tab = line.find('\t');
        // For "R /d/x\t/d/y" the tab is at 6, so the path is substr(2, 4) = "/d/x"; without a tab,
        // npos takes the rest of the line.
        LoggedCall call{line.front(),
                        fs::path(line.substr(2, tab == std::string::npos ? tab : tab - 2)).lexically_normal().string(),
                        {}};
        if (tab != std::string::npos) call.target = fs::path(line.substr(tab + 1)).lexically_normal().string();
        // A rename is kept when either its source or its target lies inside the folder.
        if (isInside(call.path, root) || (call.kind == 'R' && isInside(call.target, root))) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<LoggedCall> loggedRun(const std::vector<std::string>& arguments, const fs::path& folder) {
    TemporaryDirectory logFolder;
    const auto log = logFolder / "flushes.log";
    CrashRunOptions options;
    options.environment = {"VINTREL_FLUSH_LOG=" + log.string()};
    const auto run = runWithCrashPoint(arguments, 0, options);
    // A non-zero exit throws with the program's output, so the test sees why it failed.
    if (run.exitCode != 0) throw std::runtime_error(arguments.front() + " failed: " + run.output);
    return readFlushLog(log, folder);
}

std::vector<std::string> unflushedReplacements(const std::vector<LoggedCall>& calls, const std::string& file) {
    const auto folder = parentOf(file);
    std::vector<std::string> broken;
    // Paths written since their last flush.
    std::set<std::string> dirty;
    std::size_t replacements = 0;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const auto& call = calls[index];
        // A write marks its path dirty and a flush of that path clears it, so dirtiness reflects
        // only the last write before the rename.
        if (call.kind == 'W') dirty.insert(call.path);
        if (call.kind == 'F') dirty.erase(call.path);
        if (call.kind != 'R' || call.target != file) continue;
        ++replacements;
        if (dirty.count(call.path) > 0) broken.push_back("unflushed before it replaced " + file + ": " + call.path);
        // Only the first later rename, removal or flush of the folder counts; flushes of other
        // paths do not end the search, and that first match must be the folder flush.
        const auto next = std::find_if(
            calls.begin() + static_cast<std::ptrdiff_t>(index) + 1, calls.end(), [&](const LoggedCall& later) {
                return later.kind == 'R' || later.kind == 'D' || (later.kind == 'F' && later.path == folder);
            });
        if (next == calls.end() || next->kind != 'F') broken.push_back("folder " + folder + " after " + call.path);
    }
    if (replacements == 0) broken.push_back("never replaced: " + file);
    return broken;
}

std::vector<std::string> foldersNotFlushedIntoParent(const std::vector<LoggedCall>& calls, bool made) {
    std::vector<std::string> broken;
    std::size_t folders = 0;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (calls[index].kind != 'M') continue;
        ++folders;
        const auto parent = parentOf(calls[index].path);
        // The search starts at the made call itself, and a parent flush anywhere later in the log
        // satisfies it.
        if (std::none_of(calls.begin() + static_cast<std::ptrdiff_t>(index), calls.end(),
                         [&](const LoggedCall& call) { return call.kind == 'F' && call.path == parent; })) {
            broken.push_back("folder " + calls[index].path);
        }
    }
    if (made && folders == 0) broken.push_back("no folder was made");
    return broken;
}

}  // namespace vintrel::test
