#pragma once

#include <sys/types.h>

namespace vintrel::test {

// Whether some process or descriptor is blocked waiting for a lock on the file with this inode
// (a "->" line of /proc/locks).
bool someoneWaitsForLock(ino_t inode);

}  // namespace vintrel::test
