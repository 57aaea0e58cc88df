#pragma once

namespace vintrel::codesign {

// The exit statuses of vintrel-codesign. Callers that only need a verdict test for success; the
// other values tell a refusal's kind apart. The values are fixed: append new ones, never renumber
// or reuse one.
enum class CodesignExit : int {
    success = 0,
    // A seal or signature did not hold, a file could not be read, or signing failed.
    sealRejected = 1,
    // The command line was not understood.
    usage = 2,
    // The requirement text given with -R lies outside the grammar.
    invalidRequirement = 3,
    // The bundle is not acceptable for execution.
    assessmentRejected = 4,
    // The bundle's staple is missing or does not match its seal.
    stapleRejected = 5,
};

// The process exit status of exit.
constexpr int exitStatus(CodesignExit exit) { return static_cast<int>(exit); }

}  // namespace vintrel::codesign
