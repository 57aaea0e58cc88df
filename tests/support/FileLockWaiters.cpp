/*
 * Scans /proc/locks for a blocked-waiter line, marked by "->", whose device:inode field ends in
 * this inode followed by a space.
 */
#include "support/FileLockWaiters.h"

#include <fstream>
#include <string>

namespace vintrel::test {

bool someoneWaitsForLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const auto suffix = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vintrel::test
