#pragma once

#include <cstdint>

// The exit statuses of the update helper program, read by the tests and by whoever waits for it.
// The values are fixed (sysexits where one fits): new statuses are appended, none is renumbered or
// reused.
namespace vintrel::native_update_helper_exit {

// The transaction completed and the updated application was started.
inline constexpr std::int32_t success = 0;
// The command line was not "--parent-pid <id>" from inside an accepted bundle (EX_USAGE).
inline constexpr std::int32_t invalidInvocation = 64;
// The application did not exit in time; nothing was replaced (EX_TEMPFAIL).
inline constexpr std::int32_t parentDidNotExit = 75;
// The transaction failed (or stays pending); whatever lies at the bundle path was relaunched.
inline constexpr std::int32_t installFailed = 76;
// The transaction completed but the updated application could not be started.
inline constexpr std::int32_t relaunchFailed = 77;

}  // namespace vintrel::native_update_helper_exit
