#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TemporaryDirectory.h"

namespace vintrel::test {

// Starts a program (looked up on PATH) with the given environment and its standard output on
// outputFd; returns its process id.
pid_t spawnWithOutput(std::vector<std::string> arguments, std::vector<std::string> environment, int outputFd);

// Starts a program with its standard output on a pipe; returns the pipe's read end.
int spawnReading(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, pid_t& pid);

// Runs a program to its end with its output discarded; returns its wait status.
int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

// Reads up to the first line feed and closes fd.
std::string readLineAndClose(int fd);

// Reads everything up to the end and closes fd.
std::string readAllAndClose(int fd);

// A dbus-daemon of our own, on a socket in a temporary folder, stopped with the object.
// withStandardServices lets it start the installed session services (gnome-keyring among them)
// in a private home folder; without it, nothing answers for the secret service.
class PrivateBus {
public:
    explicit PrivateBus(bool withStandardServices);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // An environment that reaches this bus, with a private home and runtime folder.
    std::vector<std::string> environment() const;
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Starts gnome-keyring on this bus with an unlocked login keyring, as a session start does;
    // the daemon ends with the bus. Returns whether it did.
    bool unlockKeyring() const;
    // Ends the keyring daemon, as a crash or a restart of it would, and waits (at most 10 s) until
    // the bus has released its name: the next call then starts a new daemon, which loads the login
    // keyring from disk locked. Returns whether the daemon went away.
    bool stopKeyring() const;
    // The process that owns a name on this bus, or -1.
    pid_t serviceProcess(const std::string& name) const;

private:
    TemporaryDirectory folder_;
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace vintrel::test
