#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vintrel::test {

// One line of the crash shim's flush log (support/crash-shim): what a call did and to which path(s).
struct LoggedCall {
    char kind;           // W write, F flush, R rename (path to target), D removal, M folder made
    std::string path;    // lexically normal
    std::string target;  // only for R
};

// The calls of a flush log, keeping only those on a path (or target) inside folder.
std::vector<LoggedCall> readFlushLog(const std::filesystem::path& log, const std::filesystem::path& folder);

// Runs arguments (a program and its arguments) to its end under the crash shim with a flush log,
// and returns the calls it made inside folder. Throws when the program does not exit with 0.
std::vector<LoggedCall> loggedRun(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

// The broken promises of the durable replacements of file, one text each: every rename onto file
// must come after its source was flushed following its last write, and be followed by a flush of
// file's folder before anything else is renamed or removed. A log without a rename onto file
// breaks the promise too ("never replaced").
std::vector<std::string> unflushedReplacements(const std::vector<LoggedCall>& calls, const std::string& file);

// Folders made in the log that are not flushed into their parent after they were made; a log that
// makes no folder at all breaks this too when made is true ("no folder was made").
std::vector<std::string> foldersNotFlushedIntoParent(const std::vector<LoggedCall>& calls, bool made);

}  // namespace vintrel::test
